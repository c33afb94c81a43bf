/*
 * Stores each value as one or more rows of a single SQLite table, one row per array element, and
 * rebuilds the value from those rows on reading. Two lookup tables carry the conversion: writers()
 * picks a row writer by the value's type, readers() picks a row reader by the stored type code. A
 * write runs both its delete and its inserts inside one transaction. Statements come from a cache
 * tied to the connection, so reads rewind them once they have their rows. Failures reach the
 * caller as exceptions.
 */
#include "keyvaluestorage_sqlite.h"

#include <functional>
#include <sstream>
#include <unordered_map>

#include "ara/per/exceptions.h"
#include "ara/per/kvs_type_impl.h"
#include "configuration_helper/file_system.h"
#include "configuration_helper/hex_converter.h"
#include "json_parser.h"
#include "kvs_log.h"

namespace ara::per {

namespace {

// The primary key is the pair of key and array position, so an array of three items takes three
// rows with index0 0, 1 and 2.
constexpr const char* create_table_sql =
    "CREATE TABLE IF NOT EXISTS kvs_db (key TEXT, index0 INTEGER, type INTEGER, int_value INTEGER, real_value REAL, "
    "text_value TEXT, blob_value BLOB, PRIMARY KEY (key, index0));";
constexpr const char* select_keys_sql = "SELECT DISTINCT key FROM kvs_db;";
constexpr const char* has_key_sql = "SELECT DISTINCT key FROM kvs_db WHERE key = ?;";
// The ordering restores the array order. SELECT * ties the Column numbers to the column order of
// the table.
constexpr const char* select_value_sql = "SELECT * FROM kvs_db where key = ? ORDER BY index0 ASC;";
// REPLACE acts on one (key, index0) pair only, so it cannot drop the surplus rows of a longer old
// array; setValue deletes the key's rows first for that.
constexpr const char* insert_sql = "INSERT OR REPLACE INTO kvs_db VALUES (?,?,?,?,?,?,?);";
constexpr const char* delete_key_sql = "DELETE FROM kvs_db WHERE key = ?;";
constexpr const char* delete_all_sql = "DELETE FROM kvs_db;";

// Result columns count from 0 while bound parameters count from 1, so the type is column 2 here
// but parameter 3 below. Both enums must follow the column order of the table.
enum Column : SqliteStmt::Index {
    kTypeColumn = 2,
    kIntColumn = 3,
    kRealColumn = 4,
    kTextColumn = 5,
    kBlobColumn = 6,
};

// The key is parameter 1 in each statement that takes one, which is why the lookup and delete
// statements share kKeyParameter with the insert.
enum Parameter : SqliteStmt::Index {
    kKeyParameter = 1,
    kIndexParameter = 2,
    kTypeParameter = 3,
    kIntParameter = 4,
    kRealParameter = 5,
    kTextParameter = 6,
    kBlobParameter = 7,
};

using SqlType = KeyValueStorageSqlite::Type;
using Reader = std::function<KvsType(const SqliteStmt&)>;

// Maps a stored type code to the function that builds a value from one row. Only the type family
// is stored, so integers come back as 64-bit values and floats as doubles: a signed char of -5 is
// read as a long of -5.
const std::unordered_map<unsigned int, Reader>& readers()
{
    // Never destroyed, as no table or singleton of these libraries is: the
    // application's threads may still use it while exit() destroys the statics.
    static const std::unordered_map<unsigned int, Reader>& table = *new const std::unordered_map<unsigned int, Reader>{
        {KeyValueStorageSqlite::toInt(SqlType::kSignedInteger),
         [](const SqliteStmt& row) { return KvsType(static_cast<long>(row.column_int(kIntColumn))); }},
        {KeyValueStorageSqlite::toInt(SqlType::kUnsignedInteger),
         [](const SqliteStmt& row) { return KvsType(static_cast<unsigned long>(row.column_int(kIntColumn))); }},
        {KeyValueStorageSqlite::toInt(SqlType::kBool),
         [](const SqliteStmt& row) { return KvsType(row.column_int(kIntColumn) != 0); }},
        {KeyValueStorageSqlite::toInt(SqlType::kReal),
         [](const SqliteStmt& row) { return KvsType(row.column_double(kRealColumn)); }},
        {KeyValueStorageSqlite::toInt(SqlType::kString),
         [](const SqliteStmt& row) { return KvsType(row.column_text(kTextColumn)); }},
        {KeyValueStorageSqlite::toInt(SqlType::kBinary),
         [](const SqliteStmt& row) {
             const auto bytes = row.column_blob(kBlobColumn);
             return KvsType(bytes.data(), bytes.size());
         }},
        {KeyValueStorageSqlite::toInt(SqlType::kObject),
         [](const SqliteStmt& row) {
             // The text is a JSON list that holds the object as its single entry, as the object
             // writer renders it.
             std::istringstream text(row.column_text(kTextColumn));
             auto values = JsonParser::parseKvsJson(text);
             // Calling front() on an empty list would be undefined, so a row whose text parses to
             // nothing is reported as a storage error.
             if (values.empty()) {
                 throw ExceptionPhysicalStorageError("object row holds no value");
             }
             return KvsType(*values.front());
         }},
    };
    return table;
}

// Writes the rows of one value with the insert statement, whose key is bound.
using Writer = std::function<void(SqliteStmt&, KvsType&)>;

// Writes one row per item. The key and the type code are bound once and have to survive reset();
// only the index and the item's own column are bound anew in each turn. An array 1, 2, 3 gives the
// rows (0, 1), (1, 2) and (2, 3) of index0 and int_value. A value with no items runs no insert at
// all.
template <typename Bind>
void write_items(SqliteStmt& insert, KvsType& value, SqlType code, Bind bind)
{
    insert.bind_int(kTypeParameter, KeyValueStorageSqlite::toInt(code));
    // The value carries its own read position, so it is set back to the start before the items are
    // counted off.
    value.ResetArrayItemGetter();
    const std::size_t count = value.GetNumberOfArrayItems();
    for (std::size_t i = 0; i < count; ++i) {
        KvsType item = value.GetNextArrayItem();
        insert.reset();
        insert.bind_int(kIndexParameter, static_cast<std::int64_t>(i));
        bind(insert, item);
        insert.execute();
    }
}

// Maps a value's type to the function that writes its rows. A type without an entry makes at()
// throw std::out_of_range in setValue. Each code written here needs a matching entry in readers(),
// or the row cannot be read back.
const std::unordered_map<KvsType::Type, Writer>& writers()
{
    using VT = KvsType::Type;
    static const std::unordered_map<VT, Writer>& table = *new const std::unordered_map<VT, Writer>([] {
        std::unordered_map<VT, Writer> t;
        const Writer real = [](SqliteStmt& s, KvsType& v) {
            write_items(s, v, SqlType::kReal,
                        [](SqliteStmt& st, KvsType& i) { st.bind_double(kRealParameter, i.GetDouble()); });
        };
        const Writer sint = [](SqliteStmt& s, KvsType& v) {
            write_items(s, v, SqlType::kSignedInteger,
                        [](SqliteStmt& st, KvsType& i) { st.bind_int(kIntParameter, i.GetSInt64()); });
        };
        const Writer uint = [](SqliteStmt& s, KvsType& v) {
            write_items(s, v, SqlType::kUnsignedInteger, [](SqliteStmt& st, KvsType& i) {
                // SQLite integers are signed 64-bit. The largest unsigned long is therefore stored
                // as -1, and the cast in the reader turns it back into the same unsigned number.
                st.bind_int(kIntParameter, static_cast<std::int64_t>(i.GetUInt64()));
            });
        };
        t[VT::kFloat] = real;
        t[VT::kDouble] = real;
        for (VT type : {VT::kSInt8, VT::kSInt16, VT::kSInt32, VT::kSInt64}) {
            t[type] = sint;
        }
        for (VT type : {VT::kUInt8, VT::kUInt16, VT::kUInt32, VT::kUInt64}) {
            t[type] = uint;
        }
        t[VT::kString] = [](SqliteStmt& s, KvsType& v) {
            write_items(s, v, SqlType::kString,
                        [](SqliteStmt& st, KvsType& i) { st.bind_text(kTextParameter, i.GetString()); });
        };
        t[VT::kBinary] = [](SqliteStmt& s, KvsType& v) {
            write_items(s, v, SqlType::kBinary, [](SqliteStmt& st, KvsType& i) {
                // Binary items hand out their content as hexadecimal text; the column stores the
                // raw bytes, so "0aff" becomes the two bytes 0A FF. Text that is not hexadecimal
                // throws here, possibly after earlier items were inserted.
                const auto bytes = configuration_helper::hex_converter::from_hex_string(i.GetString());
                st.bind_blob(kBlobParameter, bytes.data(), bytes.size());
            });
        };
        t[VT::kBool] = [](SqliteStmt& s, KvsType& v) {
            write_items(s, v, SqlType::kBool,
                        [](SqliteStmt& st, KvsType& i) { st.bind_int(kIntParameter, i.GetBool() ? 1 : 0); });
        };
        t[VT::kObject] = [](SqliteStmt& s, KvsType& v) {
            // An object is not split into rows: the whole of it, members included, becomes one
            // JSON text at index 0. An object without members thus still leaves a row, unlike an
            // empty array.
            const std::string text = JsonParser::render_kvs_json({std::make_shared<KvsType>(v)});
            s.bind_int(kTypeParameter, KeyValueStorageSqlite::toInt(SqlType::kObject));
            s.bind_int(kIndexParameter, 0);
            s.bind_text(kTextParameter, text);
            s.execute();
        };
        return t;
    }());
    return table;
}

// The caller passes its own __LINE__, so that the message points at the failed check and not at
// this helper.
std::string missing_file_text(const char* function, int line, const std::string& path)
{
    return detail::location(__FILE__, line, function) + "() Datatabase requested: " + path +
        " is not found and will not be created (PSE51 requirement). Please create an " +
        "empty file to the wanted location.";
}

} // namespace

Sqlite create_db(const std::string& path, bool read_only)
{
    if (!configuration_helper::file_exists(path)) {
        throw ExceptionStorageLocationNotFound(missing_file_text("create_db", __LINE__, path));
    }
    Sqlite db = Sqlite::create_db(path);
    // A read-only file cannot take the table. If it lacks one, opening still succeeds and the
    // first statement fails instead.
    if (!read_only) {
        db.exec(create_table_sql);
    }
    return db;
}

// The members are initialised in the order of their declaration: create_db needs m_read_only, and
// the statement cache needs the open connection. Writability is determined once here, so
// isReadOnly() does not follow later permission changes.
KeyValueStorageSqlite::KeyValueStorageSqlite(const std::string& path)
    : m_read_only(!configuration_helper::is_writable(path)), m_db(create_db(path, m_read_only)),
      m_statements(m_db.statementCache())
{}

KeyValueStorageSqlite::~KeyValueStorageSqlite() = default;

bool KeyValueStorageSqlite::isReadOnly() const { return m_read_only; }

std::vector<std::string> KeyValueStorageSqlite::getAllKeys() const
{
    std::vector<std::string> keys;
    auto& select = m_statements.get(select_keys_sql);
    for (auto it = select.begin(); it != select.end(); ++it) {
        keys.push_back((*it).column_text(0));
    }
    // Not left holding the file's shared lock against the writers of other
    // connections until the statement's next use.
    select.rewind();
    return keys;
}

bool KeyValueStorageSqlite::hasKey(const std::string& key) const
{
    auto& select = m_statements.get(has_key_sql);
    select.bind_text(kKeyParameter, key);
    // begin() runs the query up to its first row; being equal to end() means that there is none.
    const bool found = select.begin() != select.end();
    // Not left standing on a row: an open read would hold the database's
    // shared lock against writers of other processes.
    select.rewind();
    return found;
}

KvsType KeyValueStorageSqlite::getValue(const std::string& key) const
{
    auto& select = m_statements.get(select_value_sql);
    select.bind_text(kKeyParameter, key);
    std::vector<KvsType> elements;
    for (auto it = select.begin(); it != select.end(); ++it) {
        // A code outside the known ones, such as 9, makes at() throw std::out_of_range.
        const auto code = static_cast<unsigned int>((*it).column_int(kTypeColumn));
        KvsType element = readers().at(code)(*it);
        element.SetKey(key);
        elements.push_back(std::move(element));
    }
    select.rewind();
    // No rows means the key is absent, or was last set to an array without items; both give a
    // default value with status kNotFound.
    if (elements.empty()) {
        return KvsType();
    }
    // The first row is the result itself, so a single row comes back as a plain value; an array
    // forms only when further rows are added.
    KvsType result = elements.front();
    for (std::size_t i = 1; i < elements.size(); ++i) {
        if (result.GetType() == KvsType::Type::kBinary && elements[i].GetType() == KvsType::Type::kBinary) {
            // The value model has no public way to add byte strings to a
            // binary value; append the element's text form directly.
            result.impl().AddStringItemImpl(elements[i].GetString());
        } else {
            result.AddArrayItem(elements[i]);
        }
    }
    return result;
}

void KeyValueStorageSqlite::setValue(const std::string& key, const KvsType& value)
{
    // Chosen before anything is touched: an unsupported type changes nothing.
    const Writer& writer = writers().at(value.GetType());
    // One transaction per value: a failure or a crash leaves the old rows or
    // the new ones, never a mix or a half-written array.
    m_db.exec("BEGIN IMMEDIATE;");
    // BEGIN stands outside this block, so a transaction that never started is not rolled back.
    try {
        auto& remove = m_statements.get(delete_key_sql);
        remove.bind_text(kKeyParameter, key);
        remove.execute();

        auto& insert = m_statements.get(insert_sql);
        insert.bind_text(kKeyParameter, key);
        // Writing moves the value's item position, so it works on a copy and leaves the caller's
        // value alone.
        KvsType copy = value;
        writer(insert, copy);
        // The insert must not be in progress when COMMIT runs, as SQLite refuses to commit over a
        // pending write.
        insert.rewind();
        m_db.exec("COMMIT;");
    } catch (...) {
        try {
            m_db.exec("ROLLBACK;");
        } catch (const std::exception& e) {
            // Only logged, so that the caller receives the error that made the write fail.
            detail::log_error(std::string("KeyValueStorageSqlite::setValue: rollback failed: ") + e.what());
        }
        throw;
    }
}

void KeyValueStorageSqlite::removeKey(const std::string& key)
{
    // A key without rows is no error; the statement then deletes nothing.
    auto& remove = m_statements.get(delete_key_sql);
    remove.bind_text(kKeyParameter, key);
    remove.execute();
}

void KeyValueStorageSqlite::removeAllKeys() { m_statements.get(delete_all_sql).execute(); }

void KeyValueStorageSqlite::syncToLocalStorage()
{
    // Every change is in the file already; only check that it is still usable.
    const std::string name = m_db.dbFilename();
    if (!configuration_helper::file_exists(name)) {
        throw ExceptionStorageLocationNotFound(missing_file_text("syncToLocalStorage", __LINE__, name));
    }
    // Permissions are looked up afresh here, so a file that was write-protected after opening is
    // noticed, while isReadOnly() keeps its first answer.
    if (!configuration_helper::is_writable(name)) {
        throw ExceptionPhysicalStorageError(KVS_LOCATION("syncToLocalStorage") +
                                            "() : writing kvs object to the storage failed: " + name);
    }
}

bool KeyValueStorageSqlite::ExtIsReadOnly() const { return isReadOnly(); }

std::uint8_t KeyValueStorageSqlite::ExtGetErrorCode() const { return 0; }

} // namespace ara::per
