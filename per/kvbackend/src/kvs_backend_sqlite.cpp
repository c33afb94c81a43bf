/*
 * Opens a key-value store in a single SQLite file, reads keys, values and metadata from it, and
 * holds the checks that guard access to that file. File access goes through a shim VFS that counts
 * bytes, so the shim is built first, then the connection, then the cache of prepared statements.
 * Reads call require_open(), run a cached statement and then pass the shim's byte counts to the
 * accounting object.
 */
#include "kvs_backend/kvs_backend_sqlite.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include "ara/log/logger.h"
#include "configuration_helper/file_system.h"
#include "configuration_helper/logger.h"
#include "configuration_helper/server_configuration_manager.h"
#include "kvs_backend_sqlite_texts.h"
#include "sqlite_accounting_shim/sqlite_accounting_shim.h"
#include "sqlite_wrapper/sqlite.h"

namespace kvs_backend {

namespace {

ara::log::Logger& logger() { return configuration_helper::get_logger(); }

// Whether `path` still names the file with the remembered identity.
bool same_file(const std::string& path, std::uint64_t device, std::uint64_t inode)
{
    // A path can be unlinked and created again while the old file stays open, so the path alone
    // proves nothing; device and inode together name one file. A failing stat() counts as a
    // different file.
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && static_cast<std::uint64_t>(info.st_dev) == device &&
        static_cast<std::uint64_t>(info.st_ino) == inode;
}

struct Labelled_sql {
    const char* label;
    const std::string& sql;
};

} // namespace

Kvs_backend_sqlite::Kvs_backend_sqlite(Accounting& accounting_, const std::string& database_path_,
                                       const bool& primary_database_, const bool& safe_append_,
                                       const bool& without_rowid_)
    : accounting(accounting_), safe_append(safe_append_), without_rowid(without_rowid_)
{
    // The shim comes first because create_db() opens the connection through the shim's name.
    try {
        shim =
            std::make_unique<sqlite_accounting_shim::Sqlite_accounting_shim>(database_path_ + ".shim", 0, safe_append);
    } catch (const std::exception& e) {
        logger().LogError() << "Kvs_backend_sqlite c'tor: " << e.what();
        throw ExceptionPhysicalStorageError(e.what());
    }
    create_db(database_path_, shim->get_name(), primary_database_);
    try {
        // Taken from the open file rather than assumed, since an existing database keeps its own
        // page size.
        write_unit = get_page_size();
        opened_read_only = should_be_opened_read_only();
        primary_database = primary_database_;
        report_traffic();

        const Labelled_sql prepared[] = {
            {"Get all keys", detail::sql_get_all_keys},
            {"Has key", detail::sql_has_key},
            {"Get value", detail::sql_get_value},
            {"Set value", detail::sql_set_value},
            {"Remove key", detail::sql_remove_key},
            {"Remove all keys", detail::sql_remove_all_keys},
            {"Meta get", detail::sql_meta_get},
            {"Meta set", detail::sql_meta_set},
            {"Transaction begin", detail::sql_begin},
            {"Transaction commit", detail::sql_commit},
            {"Transaction rollback", detail::sql_rollback},
        };
        // Preparing a statement makes SQLite read the schema, so a missing table or a damaged
        // schema fails the constructor instead of the first call that uses it.
        for (const auto& statement : prepared) {
            statements->get(statement.sql, statement.label);
        }
    } catch (const sqlite_wrapper::ExceptionPhysicalStorageError& e) {
        logger().LogWarn() << "Kvs_backend_sqlite c'tor: " << e.what();
        throw ExceptionPhysicalStorageError(e.what());
    } catch (const sqlite_wrapper::ExceptionDatabaseInvalid& e) {
        // A file opened read-only is only read here, so this is where its
        // damage shows; the caller handles it like damage found at opening.
        logger().LogWarn() << "Kvs_protocol_parser: " << e.what();
        throw ExceptionDatabaseInvalid(detail::corruption_text(e.what()));
    }
}

Kvs_backend_sqlite::~Kvs_backend_sqlite()
{
    // Statements before their connection, the connection before its VFS.
    statements.reset();
    database.reset();
    shim.reset();
}

bool Kvs_backend_sqlite::should_be_opened_read_only() const
{
    const auto& configuration = configuration_helper::ServerConfigurationManager::get_instance();
    // Either source alone is enough for read-only. primary_database selects the setting, so
    // create_db() assigns it before asking. The answer is worked out anew on each call and can
    // differ between two openings.
    bool const directory_read_only =
        primary_database ? configuration.read_only_state : configuration.secondary_db_read_only;
    return directory_read_only || accounting.is_read_only();
}

void Kvs_backend_sqlite::create_db(const std::string& path, const std::string& vfs_name, bool primary)
{
    primary_database = primary;
    bool const read_only = should_be_opened_read_only();
    try {
        if (read_only) {
            logger().LogInfo() << "opening database " << path << " read only";
            if (!configuration_helper::file_exists(path)) {
                logger().LogError() << "File not found! "
                                    << "\"" << path << "\"";
                throw ExceptionStorageLocationNotFound(
                    detail::not_found_text(detail::location_prefix(__FILE__, __LINE__), "create_db", path));
            }
            // SQLite accepts a zero-byte file as a database without tables, but this mode cannot
            // create them, so later reads would have nothing to query.
            if (configuration_helper::file_is_empty(path)) {
                logger().LogError() << "Empty database in read-only mode!";
                throw ExceptionCannotCreateDatabase("Cannot create database in read-only mode.");
            }
        }
        database = std::make_unique<sqlite_wrapper::Sqlite>(path, vfs_name, read_only);
        // Every committed statement must be on disk: a rollback journal and a
        // full sync on each commit, whatever the library's compiled defaults.
        database->exec("PRAGMA synchronous=FULL;");
        if (!read_only) {
            // The page size takes effect only while the database is still empty, so this has to
            // run before the first CREATE TABLE; an existing file keeps its own.
            database->exec("PRAGMA page_size=1024;");
            database->exec("PRAGMA journal_mode=DELETE;");
            // IF NOT EXISTS leaves the tables of an existing file as they are, so without_rowid
            // shapes only newly created ones.
            database->exec(without_rowid ? "CREATE TABLE IF NOT EXISTS kvs_db (key TEXT, array_index INTEGER, value "
                                           "BLOB, PRIMARY KEY (key)) WITHOUT ROWID;"
                                         : "CREATE TABLE IF NOT EXISTS kvs_db (key TEXT, array_index INTEGER, value "
                                           "BLOB, PRIMARY KEY (key));");
            database->exec(without_rowid
                               ? "CREATE TABLE IF NOT EXISTS metadata (key TEXT, value TEXT, PRIMARY KEY (key)) "
                                 "WITHOUT ROWID;"
                               : "CREATE TABLE IF NOT EXISTS metadata (key TEXT, value TEXT, PRIMARY KEY (key));");
        }
    } catch (const sqlite_wrapper::ExceptionDatabaseInvalid& e) {
        // Dropping the connection makes require_open() refuse later calls on an object that
        // outlives a failed opening.
        database.reset();
        logger().LogWarn() << "Kvs_protocol_parser: " << e.what();
        throw ExceptionDatabaseInvalid(detail::corruption_text(e.what()));
    } catch (const sqlite_wrapper::ExceptionPhysicalStorageError& e) {
        database.reset();
        logger().LogWarn() << "Kvs_protocol_parser: " << e.what();
        throw ExceptionPhysicalStorageError(
            detail::not_found_text(detail::location_prefix(__FILE__, __LINE__), "create_db", path));
    }
    // The cache belongs to this connection and is replaced with it. The identity is taken last
    // because it needs both the path reported by the connection and a file that exists.
    statements = std::make_unique<sqlite_wrapper::StatementCache>(database->create_stmt_cache());
    database_path = database->db_filename();
    remember_file_identity();
}

// Returns twice the page size, not the page size itself: 1024 gives 2048 and 4096 gives 8192. A
// query without a row ends in the exception at the bottom, not in a zero.
std::uint32_t Kvs_backend_sqlite::get_page_size()
{
    try {
        auto& statement = statements->get(detail::sql_page_size);
        if (statement.step()) {
            return static_cast<std::uint32_t>(statement.column_int(0) * 2);
        }
    } catch (const sqlite_wrapper::ExceptionPhysicalStorageError& e) {
        logger().LogError() << "Get page size failure: " << e.what();
        throw ExceptionPhysicalStorageError("Get page size failed.");
    }
    logger().LogError() << "System error: Could not determine page size.";
    throw ExceptionPhysicalStorageError("System error: Could not determine page size.");
}

// Reading the shim's counters also clears them, so no byte is reported twice. The arguments add
// amounts the caller has already collected; without a shim only those are reported.
void Kvs_backend_sqlite::report_traffic(std::uint64_t earlier_read, std::uint64_t earlier_written)
{
    std::uint64_t read = earlier_read;
    std::uint64_t written = earlier_written;
    if (shim) {
        read += shim->get_and_reset_number_read_bytes();
        written += shim->get_and_reset_number_written_bytes();
    }
    accounting.count_read_bytes(read);
    accounting.count_written_bytes(written);
}

void Kvs_backend_sqlite::require_open() const
{
    // Has to run before the statement cache is touched, because a failed reopening can leave the
    // object without a connection.
    if (!database || !statements) {
        throw ExceptionPhysicalStorageError("Database connection is closed.");
    }
}

void Kvs_backend_sqlite::remember_file_identity()
{
    struct stat info {};
    if (::stat(database_path.c_str(), &info) == 0) {
        file_device = static_cast<std::uint64_t>(info.st_dev);
        file_inode = static_cast<std::uint64_t>(info.st_ino);
    }
}

void Kvs_backend_sqlite::require_same_file() const
{
    // On POSIX systems an unlinked file stays writable through its open descriptor, so SQLite
    // could commit without an error into data that no path leads to. This turns that case into an
    // exception.
    if (!same_file(database_path, file_device, file_inode)) {
        logger().LogError() << "Database file " << database_path << " was removed or replaced; write refused";
        throw ExceptionPhysicalStorageError("Database file was removed or replaced.");
    }
}

void Kvs_backend_sqlite::run_statement(const std::string& sql) { statements->get(sql).execute(); }

void Kvs_backend_sqlite::rollback()
{
    // SQLite ends a transaction itself on some errors (full disk, I/O);
    // a ROLLBACK then would fail with "no transaction is active".
    if (database && sqlite3_get_autocommit(database->handle()) == 0) {
        run_statement(detail::sql_rollback);
    }
}

std::vector<std::string> Kvs_backend_sqlite::get_all_keys()
{
    require_open();
    std::vector<std::string> keys;
    try {
        // Only the wrapper's storage error is translated below; its corruption error passes
        // through to the caller as sqlite_wrapper::ExceptionDatabaseInvalid.
        auto& statement = statements->get(detail::sql_get_all_keys);
        for (auto it = statement.begin(); it != statement.end(); ++it) {
            keys.push_back((*it).column_text(0));
        }
    } catch (const sqlite_wrapper::ExceptionPhysicalStorageError& e) {
        logger().LogError() << "Get all keys failure: " << e.what();
        throw ExceptionPhysicalStorageError("Get all keys failed.");
    }
    // When the read throws, this line is skipped; the shim keeps its counts and the next report
    // includes them.
    report_traffic();
    return keys;
}

bool Kvs_backend_sqlite::has_key(const std::string& key)
{
    require_open();
    bool found = false;
    try {
        auto& statement = statements->get(detail::sql_has_key);
        statement.bind_text(1, key);
        found = statement.step();
    } catch (const sqlite_wrapper::ExceptionPhysicalStorageError& e) {
        logger().LogError() << "Has key failure: " << e.what();
        throw ExceptionPhysicalStorageError("Has key failed.");
    }
    report_traffic();
    return found;
}

// Leaves value untouched when the key is missing. An empty stored value gives Success and an empty
// vector, so only the status tells the two apart. Reporting the traffic is left to get_value().
Kvs_database::status Kvs_backend_sqlite::get_value_impl(const std::string& key, std::vector<std::uint8_t>& value)
{
    require_open();
    try {
        auto& statement = statements->get(detail::sql_get_value);
        statement.bind_text(1, key);
        if (!statement.step()) {
            return status::NotFound;
        }
        value = statement.column_blob(0);
        return status::Success;
    } catch (const sqlite_wrapper::ExceptionPhysicalStorageError& e) {
        logger().LogError() << "Get value failure: " << e.what();
        throw ExceptionPhysicalStorageError("Get value failed.");
    }
}

Kvs_database::status Kvs_backend_sqlite::get_value(const std::string& key, std::vector<std::uint8_t>& value)
{
    status const result = get_value_impl(key, value);
    report_traffic();
    return result;
}

// Writes nothing, since with synchronous=FULL each commit has already been synced. It confirms
// that the file at the path still exists, is writable and is the one this connection opened, in
// that order. The first and third failures give a not-found exception, the second a storage error.
void Kvs_backend_sqlite::sync_to_storage()
{
    require_open();
    std::string const name = database->db_filename();
    if (!configuration_helper::file_exists(name)) {
        logger().LogWarn() << "sync_to_local_storage(): cannot find file " << name;
        throw ExceptionStorageLocationNotFound(
            detail::not_found_text(detail::location_prefix(__FILE__, __LINE__), "sync_to_storage", name));
    }
    if (!configuration_helper::is_writable(name)) {
        logger().LogWarn() << "sync_to_local_storage(): file is not writable " << name;
        throw ExceptionPhysicalStorageError(detail::location_prefix(__FILE__, __LINE__) + "sync_to_storage" +
                                            "() : " + " writing kvs object: " + "" + " to the storage failed.");
    }
    // A file recreated at the same path by someone else does not hold what
    // this connection wrote; confirming the sync would be a lie.
    if (!same_file(name, file_device, file_inode)) {
        logger().LogWarn() << "sync_to_local_storage(): cannot find file " << name;
        throw ExceptionStorageLocationNotFound(
            detail::not_found_text(detail::location_prefix(__FILE__, __LINE__), "sync_to_storage", name));
    }
}

// Gives only the accounting object's view; a database that is read-only through the directory
// configuration shows up in opened_read_only, not here.
bool Kvs_backend_sqlite::is_read_only() { return accounting.is_read_only(); }

std::uint64_t Kvs_backend_sqlite::bytes_left() { return accounting.bytes_left(); }

Kvs_database::status Kvs_backend_sqlite::meta_get_value(const std::string& key, std::string& value)
{
    require_open();
    auto& statement = statements->get(detail::sql_meta_get);
    statement.bind_text(1, key);
    status result = status::NotFound;
    if (statement.step()) {
        // The value is the second column of the result, so the SQL must keep its column order. On
        // NotFound the caller's string stays untouched.
        value = statement.column_text(1);
        result = status::Success;
    }
    report_traffic();
    return result;
}

} // namespace kvs_backend
