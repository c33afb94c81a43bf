#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "kvs_backend/accounting.h"
#include "kvs_backend/exceptions.h"
#include "kvs_backend/kvs_database.h"

namespace sqlite_accounting_shim {
class Sqlite_accounting_shim;
}

namespace sqlite_wrapper {
class Sqlite;
class StatementCache;
} // namespace sqlite_wrapper

namespace kvs_backend {

// One client's SQLite database file (one file per application and port).
// Every byte SQLite moves to or from the file goes through a counting VFS
// whose totals are handed to the client's Accounting after each operation.
class Kvs_backend_sqlite : public Kvs_database {
public:
    // Raises ExceptionStorageLocationNotFound, ExceptionCannotCreateDatabase,
    // ExceptionDatabaseInvalid or ExceptionPhysicalStorageError.
    Kvs_backend_sqlite(Accounting& accounting, const std::string& database_path, const bool& primary_database,
                       const bool& safe_append, const bool& without_rowid);
    ~Kvs_backend_sqlite() override;

    Kvs_backend_sqlite(const Kvs_backend_sqlite&) = delete;
    Kvs_backend_sqlite& operator=(const Kvs_backend_sqlite&) = delete;

    std::vector<std::string> get_all_keys() override;
    bool has_key(const std::string& key) override;
    status get_value(const std::string& key, std::vector<std::uint8_t>& value) override;
    status set_value(const std::string& key, const std::vector<std::uint8_t>& value) override;
    status set_values(const std::vector<std::tuple<std::string, std::vector<std::uint8_t>>>& pairs) override;
    void remove_key(const std::string& key) override;
    void remove_keys(const std::vector<std::string>& keys) override;
    void remove_all_keys() override;
    void sync_to_storage() override;
    bool is_read_only() override;
    status meta_get_value(const std::string& key, std::string& value) override;
    status meta_set_value(const std::string& key, const std::string& value) override;
    std::uint64_t bytes_left() override;
    std::uint32_t data_size_to_be_written(const std::string& key, const std::vector<std::uint8_t>& value) override;

private:
    void create_db(const std::string& path, const std::string& vfs_name, bool primary);
    bool should_be_opened_read_only() const;
    std::uint32_t get_page_size();
    status get_value_impl(const std::string& key, std::vector<std::uint8_t>& value);
    // Hands the VFS byte counts (plus bytes drained from a released VFS) to
    // the accounting.
    void report_traffic(std::uint64_t earlier_read = 0, std::uint64_t earlier_written = 0);
    void require_open() const;
    // Refuses a write when the file at the path is no longer the one this
    // connection has open (deleted or replaced underneath it).
    void require_same_file() const;
    void remember_file_identity();
    void run_statement(const std::string& sql);
    void rollback();

    Accounting& accounting;
    bool safe_append;
    bool without_rowid;
    std::unique_ptr<sqlite_accounting_shim::Sqlite_accounting_shim> shim;
    std::unique_ptr<sqlite_wrapper::Sqlite> database;
    std::unique_ptr<sqlite_wrapper::StatementCache> statements;
    std::uint32_t write_unit = 0;

public:
    bool opened_read_only = false;

private:
    bool primary_database = true;
    std::string database_path;
    std::uint64_t file_device = 0;
    std::uint64_t file_inode = 0;
};

} // namespace kvs_backend
