/*
 * Carries out the writing half of the database backend: storing and removing pairs, alone or in a
 * transaction, emptying the whole database and storing metadata. Writes of pairs are first priced
 * in whole write units and compared with the bytes the accounting object still allows. The batch
 * methods wrap the single-key ones between BEGIN and COMMIT and roll back on failure. Emptying
 * closes the connection, truncates the file and builds a new database. The methods share the
 * connection, its statement cache and the shim that measures traffic, and these have to be
 * released in that order.
 */
#include <fstream>
#include <limits>
#include <stdexcept>

#include "ara/log/logger.h"
#include "configuration_helper/file_system.h"
#include "configuration_helper/logger.h"
#include "kvs_backend/kvs_backend_sqlite.h"
#include "kvs_backend_sqlite_texts.h"
#include "oz/plk/core/overflow_message.h"
#include "sqlite_accounting_shim/sqlite_accounting_shim.h"
#include "sqlite_wrapper/sqlite.h"

namespace kvs_backend {

namespace {

ara::log::Logger& logger() { return configuration_helper::get_logger(); }

} // namespace

// Rounds key plus value up to whole units and charges a full extra unit on an exact multiple. With
// a unit of 4096, for example, 100 bytes cost 4096 and 4096 bytes cost 8192.
std::uint32_t Kvs_backend_sqlite::data_size_to_be_written(const std::string& key,
                                                          const std::vector<std::uint8_t>& value)
{
    std::uint64_t const limit = std::numeric_limits<std::uint32_t>::max();
    // Adding in 64 bits keeps the sum from wrapping before it is compared with the 32-bit limit.
    std::uint64_t const total = static_cast<std::uint64_t>(key.size()) + value.size();
    std::uint64_t const unit = write_unit;
    // A total close to 2^32 would round up past 32 bits and wrap to a small
    // cost; it is refused like a total that does not fit at all.
    if (total > limit || unit == 0 || unit + (total / unit) * unit > limit) {
        throw std::overflow_error(oz::plk::core::detail::get_overflow_message(total));
    }
    return static_cast<std::uint32_t>(unit + (total / unit) * unit);
}

// Reports an exhausted budget as a status, but a storage failure as an exception.
Kvs_database::status Kvs_backend_sqlite::set_value(const std::string& key, const std::vector<std::uint8_t>& value)
{
    std::vector<std::uint8_t> stored;
    // An unchanged value returns here, before it is counted or charged. A failed read, such as for
    // a new key, goes on to the write.
    if (get_value_impl(key, stored) == status::Success && stored == value) {
        report_traffic();
        return status::Success;
    }
    // Counted ahead of the budget check, so a refused write is included.
    accounting.count_set_value();
    std::uint32_t const cost = data_size_to_be_written(key, value);
    // A cost equal to the remaining bytes is still accepted.
    if (accounting.bytes_left() < cost) {
        logger().LogWarn() << "no bytes left to write data for key: " << key;
        report_traffic();
        return status::WriteLimitExceeded;
    }
    require_same_file();
    try {
        // The cache returns the statement rewound and with its bindings cleared, so both
        // parameters must be bound each time.
        auto& statement = statements->get(detail::sql_set_value);
        statement.bind_text(1, key);
        statement.bind_blob(2, value.data(), value.size());
        statement.execute();
    } catch (const sqlite_wrapper::ExceptionPhysicalStorageError& e) {
        logger().LogError() << "Set value failure: " << e.what();
        throw ExceptionPhysicalStorageError("Set value failed.");
    }
    report_traffic();
    return status::Success;
}

// Stores all pairs or none. Exceptions raised after BEGIN reach the caller as GeneralError, not as
// exceptions.
Kvs_database::status
Kvs_backend_sqlite::set_values(const std::vector<std::tuple<std::string, std::vector<std::uint8_t>>>& pairs)
{
    // An empty list succeeds even without an open database, because this test precedes
    // require_open.
    if (pairs.empty()) {
        return status::Success;
    }
    require_open();
    // Outside the try block: if BEGIN fails, there is no transaction to roll back and the
    // exception goes to the caller.
    run_statement(detail::sql_begin);
    status result = status::Success;
    try {
        for (const auto& [key, value] : pairs) {
            result = set_value(key, value);
            if (result != status::Success) {
                logger().LogError() << "Set value transaction failed. Doing rollback.";
                // After the rollback, result still holds WriteLimitExceeded, the one failure
                // status set_value returns, and the caller receives it.
                rollback();
                break;
            }
        }
        if (result == status::Success) {
            run_statement(detail::sql_commit);
        }
    } catch (const std::exception& e) {
        // A failed COMMIT is handled here too: the transaction must not stay
        // open, or every later BEGIN would fail.
        logger().LogError() << "Rollback because of exception: " << e.what();
        rollback();
        result = status::GeneralError;
    }
    report_traffic();
    return result;
}

void Kvs_backend_sqlite::remove_key(const std::string& key)
{
    std::vector<std::uint8_t> stored;
    bool const exists = get_value_impl(key, stored) == status::Success;
    // Removal is priced by the pair being deleted. A missing key costs 0 and so passes the check
    // even with no bytes left.
    std::uint64_t const cost = exists ? data_size_to_be_written(key, stored) : 0;
    if (cost > accounting.bytes_left()) {
        logger().LogWarn() << "Write limit reached in remove key: " << key;
        throw ExceptionPhysicalStorageError("Write limit reached in remove key");
    }
    // Without a stored row the DELETE below changes nothing, so the file check is left out.
    if (exists) {
        require_same_file();
    }
    try {
        auto& statement = statements->get(detail::sql_remove_key);
        statement.bind_text(1, key);
        statement.execute();
    } catch (const sqlite_wrapper::ExceptionPhysicalStorageError& e) {
        logger().LogError() << "Remove key failure: " << e.what();
        throw ExceptionPhysicalStorageError("Remove key failed.");
    }
    report_traffic();
}

// Removes all the keys or none. An empty list still runs BEGIN and COMMIT.
void Kvs_backend_sqlite::remove_keys(const std::vector<std::string>& keys)
{
    require_open();
    try {
        run_statement(detail::sql_begin);
        for (const auto& key : keys) {
            remove_key(key);
        }
        run_statement(detail::sql_commit);
    } catch (const sqlite_wrapper::ExceptionPhysicalStorageError& e) {
        logger().LogError() << "Remove keys failure: " << e.what();
        // Only BEGIN or COMMIT get here; a failed COMMIT may leave the
        // transaction open, which would block every later one.
        try {
            // The rollback has its own try block because after a failed BEGIN there is nothing to
            // undo, and its error must not replace the exception thrown below.
            rollback();
        } catch (const std::exception& rollback_error) {
            logger().LogError() << "Rollback because of exception: " << rollback_error.what();
        }
        throw ExceptionPhysicalStorageError("Remove keys failed.");
    } catch (const std::exception& e) {
        logger().LogError() << "Rollback because of exception: " << e.what();
        // Failures from remove_key, including a reached write limit, arrive here, and the rollback
        // restores the keys already removed in this call.
        rollback();
        report_traffic();
        throw ExceptionPhysicalStorageError(e.what());
    }
    report_traffic();
}

// Empties the database by truncating its file rather than deleting rows, then creates the tables
// again. The order of the steps matters, since each one releases something that the later ones can
// no longer ask.
void Kvs_backend_sqlite::remove_all_keys()
{
    // With no keys the file is left alone, and no budget is needed.
    if (get_all_keys().empty()) {
        return;
    }
    // The name must be read while the connection exists, as it is needed to truncate and reopen
    // the file.
    std::string const file_name = database->db_filename();
    if (accounting.bytes_left() < write_unit) {
        logger().LogError() << "No write limits left to remove all keys and create empty database with meta data";
        throw ExceptionPhysicalStorageError("Write limit reached in remove all keys");
    }
    // Truncation wipes the metadata table too, so the hash is kept in memory and written back at
    // the end.
    std::string hash;
    bool const hash_found = meta_get_value(configuration_helper::initial_data_hash_key(), hash) == status::Success;
    require_same_file();

    // Statements go before the connection: sqlite3_close refuses to close while prepared
    // statements remain, and the connection's deleter ignores that result.
    statements.reset();
    database.reset();
    // Traffic of the closing connection still counts.
    std::uint64_t const earlier_read = shim->get_and_reset_number_read_bytes();
    // Both counters live in the shim and would be lost with it, so they are saved before it is
    // released.
    std::uint64_t const earlier_written = shim->get_and_reset_number_written_bytes();
    shim.reset();

    std::ofstream truncation(file_name, std::ios::out | std::ios::trunc | std::ios::binary);
    // The file is reopened either way; one that could not be emptied still
    // holds every key, and the caller must not hear of success.
    bool const emptied = truncation.is_open();
    if (!emptied) {
        logger().LogError() << "Cannot empty database file " << file_name << " to remove all keys";
    }
    try {
        shim = std::make_unique<sqlite_accounting_shim::Sqlite_accounting_shim>(file_name + ".shim", 0, safe_append);
    } catch (const std::exception& e) {
        logger().LogError() << "Kvs_backend_sqlite: " << e.what();
        // With no shim to report through, the saved traffic is entered into the accounting
        // directly.
        accounting.count_read_bytes(earlier_read);
        accounting.count_written_bytes(earlier_written);
        throw ExceptionPhysicalStorageError(e.what());
    }
    try {
        create_db(file_name, shim->get_name(), primary_database);
    } catch (...) {
        // Later operations raise ExceptionPhysicalStorageError on the
        // missing connection instead of touching released objects.
        report_traffic(earlier_read, earlier_written);
        throw;
    }
    if (!emptied) {
        report_traffic(earlier_read, earlier_written);
        throw ExceptionPhysicalStorageError("Remove all keys failed.");
    }
    if (hash_found) {
        // The keys are already gone at this point, so a failure to store the hash is logged and
        // the removal still counts as done.
        try {
            meta_set_value(configuration_helper::initial_data_hash_key(), hash);
        } catch (const sqlite_wrapper::ExceptionPhysicalStorageError& e) {
            logger().LogError() << "Cannot write hash data, initial data values may be re-written when db "
                                   "connection is opened next time: "
                                << e.what();
        }
    }
    report_traffic(earlier_read, earlier_written);
}

// Leaves exceptions of sqlite_wrapper untranslated, and remove_all_keys relies on that when it
// catches them. No write budget is checked here.
Kvs_database::status Kvs_backend_sqlite::meta_set_value(const std::string& key, const std::string& value)
{
    require_open();
    require_same_file();
    auto& statement = statements->get(detail::sql_meta_set);
    statement.bind_text(1, key);
    statement.bind_text(2, value);
    statement.execute();
    report_traffic();
    return status::Success;
}

} // namespace kvs_backend
