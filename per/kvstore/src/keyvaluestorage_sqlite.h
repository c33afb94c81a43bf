#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ara/per/key_value_storage_backend.h"
#include "sqlite_wrapper.h"

namespace ara::per {

// Checks that the database file exists, opens it and, unless read-only,
// creates the table.
Sqlite create_db(const std::string& path, bool read_only);

// One storage in one SQLite database opened by the process itself. Every
// change is written at once, one value per transaction.
class KeyValueStorageSqlite : public KeyValueStorageBase::Impl {
public:
    // Stored type codes of the "type" column.
    enum class Type : unsigned int {
        kSignedInteger = 1,
        kUnsignedInteger = 2,
        kBool = 3,
        kReal = 4,
        kString = 5,
        kBinary = 6,
        kObject = 7,
    };
    static unsigned int toInt(Type type) { return static_cast<unsigned int>(type); }
    static Type fromInt(unsigned int code) { return static_cast<Type>(code); }

    explicit KeyValueStorageSqlite(const std::string& path);

    bool isReadOnly() const override;
    std::vector<std::string> getAllKeys() const override;
    bool hasKey(const std::string& key) const override;
    KvsType getValue(const std::string& key) const override;
    void setValue(const std::string& key, const KvsType& value) override;
    void removeKey(const std::string& key) override;
    void removeAllKeys() override;
    void syncToLocalStorage() override;
    bool ExtIsReadOnly() const override;
    std::uint8_t ExtGetErrorCode() const override;
    ~KeyValueStorageSqlite() override;

private:
    bool m_read_only;
    Sqlite m_db;
    // Declared after the connection: its statements are finalised first.
    StatementCache m_statements;
};

} // namespace ara::per
