/*
 * Collects writes and removals in memory in front of another Kvs_database and passes them on in
 * batches. Every cached change has an entry in stats, and its bytes are in values unless it is a
 * removal; cache_usage and pending_write_size are sums over stats and must change together with
 * it. Lookups ask stats first and go to the database only for keys without an entry; what they
 * read there is not cached. Changes to given keys pass the budget check, then the space check, and
 * write_pair() takes those that do not fit. sync_to_storage() empties the cache only after
 * everything has been handed over.
 */
#include "kvs_backend/kvs_backend_cache.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "ara/log/logger.h"
#include "configuration_helper/logger.h"
#include "kvs_backend_cache_rounding.h"

namespace kvs_backend {

namespace {

ara::log::Logger& logger() { return configuration_helper::get_logger(); }

} // namespace

// The members are converted before the body runs, so the checks must read the signed parameters:
// 300 becomes 44 in eight bits and would pass. Requiring a positive size also keeps the division
// in is_cache_flush_needed() defined. When this throws, the destructor does not run and nothing is
// synchronised.
Kvs_backend_cache::Kvs_backend_cache(std::unique_ptr<Kvs_database> database_, std::int32_t cache_size_,
                                     std::int32_t flush_limit_percentage_)
    : database(std::move(database_)), cache_size(static_cast<std::uint64_t>(cache_size_)),
      flush_limit_percentage(static_cast<std::uint8_t>(flush_limit_percentage_))
{
    // Negative settings would wrap to huge sizes or a bogus percentage.
    if (flush_limit_percentage_ > 100 || flush_limit_percentage_ < 0) {
        std::string const text = std::string("Kvs_backend_cache") + " invalid flush_limit_percentage " +
            std::to_string(flush_limit_percentage_);
        logger().LogError() << text;
        throw ExceptionLogicError(text);
    }
    if (cache_size_ <= 0) {
        std::string const text =
            std::string("Kvs_backend_cache") + " invalid cache_size " + std::to_string(cache_size_);
        logger().LogError() << text;
        throw ExceptionLogicError(text);
    }
}

// Last chance to store pending changes. An exception leaving a destructor would terminate the
// process, so a failure is only logged and the changes still cached are lost.
Kvs_backend_cache::~Kvs_backend_cache()
{
    try {
        sync_to_storage();
    } catch (const std::exception& e) {
        logger().LogWarn() << e.what();
    } catch (...) {
        logger().LogWarn() << "unknown error while writing the cache out";
    }
    values.clear();
    stats.clear();
    database.reset();
}

// Merges both sides and then takes out cached removals. With b and x stored, a and b cached and x
// removed, the result is a, b. Sorting is needed because std::unique drops only neighbouring
// duplicates.
std::vector<std::string> Kvs_backend_cache::get_all_keys()
{
    std::vector<std::string> keys = database->get_all_keys();
    for (const auto& entry : values) {
        keys.push_back(entry.first);
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    std::erase_if(keys, [this](const std::string& key) {
        auto const found = stats.find(key);
        return found != stats.end() && found->second.status == Cache_status::Removed;
    });
    return keys;
}

bool Kvs_backend_cache::has_key(const std::string& key)
{
    auto const found = stats.find(key);
    if (found != stats.end()) {
        // An entry decides alone: a cached removal hides the key although the database may still
        // hold it.
        return found->second.status == Cache_status::Present;
    }
    return database->has_key(key);
}

Kvs_database::status Kvs_backend_cache::get_value(const std::string& key, std::vector<std::uint8_t>& value)
{
    auto const found = stats.find(key);
    if (found == stats.end()) {
        return database->get_value(key, value);
    }
    if (found->second.status == Cache_status::Removed) {
        return status::NotFound;
    }
    // A Present entry has its bytes in values, a rule add_to_cache() keeps; at() would throw if it
    // were broken.
    value = values.at(key);
    return status::Success;
}

Kvs_database::status Kvs_backend_cache::set_value(const std::string& key, const std::vector<std::uint8_t>& value)
{
    return add_to_cache_with_flushing(key, value, Cache_status::Present);
}

Kvs_database::status Kvs_backend_cache::set_values(const std::vector<Pair>& pairs)
{
    // The whole batch is checked against the budget before the first pair is cached, so a refusal
    // here changes nothing. A failure further down, such as a failed purge, leaves the earlier
    // pairs in place.
    if (!has_enough_writes_left(pairs)) {
        return status::WriteLimitExceeded;
    }
    for (const auto& [key, value] : pairs) {
        status const result = set_value(key, value);
        if (result != status::Success) {
            logger().LogError() << "set_values"
                                << " Error writing value for key: " << key << " " << result;
            return result;
        }
    }
    return status::Success;
}

void Kvs_backend_cache::remove_key(const std::string& key)
{
    // A removal is cached like a write of an empty value, so it uses budget and the key's bytes of
    // cache space until it is flushed.
    status const result = add_to_cache_with_flushing(key, {}, Cache_status::Removed);
    // A key that is stored nowhere needs no removal, as in the database.
    if (result == status::Success || !has_key(key)) {
        return;
    }
    // Refused removals answer as the database's own do.
    if (result == status::WriteLimitExceeded) {
        logger().LogWarn() << "Write limit reached in remove key: " << key;
        throw ExceptionPhysicalStorageError("Write limit reached in remove key");
    }
    logger().LogError() << "Remove key failure: " << key << " " << result;
    throw ExceptionPhysicalStorageError("Remove key failed.");
}

void Kvs_backend_cache::remove_keys(const std::vector<std::string>& keys)
{
    // Keys stored nowhere are dropped first so that they use no budget. The rest is checked as one
    // batch, so a budget refusal comes before the first removal.
    std::vector<std::string> stored;
    for (const auto& key : keys) {
        if (has_key(key)) {
            stored.push_back(key);
        }
    }
    if (!has_enough_writes_left(stored)) {
        auto stream = logger().LogWarn();
        stream << "Write limit reached in remove keys:";
        for (const auto& key : stored) {
            stream << " " << key;
        }
        throw ExceptionPhysicalStorageError("Write limit reached in remove key");
    }
    for (const auto& key : stored) {
        remove_key(key);
    }
}

void Kvs_backend_cache::remove_all_keys()
{
    // Pending changes are dropped unwritten; a cached write left behind would bring its key back
    // at the next synchronisation.
    reset_cache();
    database->remove_all_keys();
}

void Kvs_backend_cache::sync_to_storage()
{
    std::vector<Pair> pairs;
    pairs.reserve(values.size());
    for (const auto& [key, value] : values) {
        pairs.emplace_back(key, value);
    }
    // An empty list counts as success without a call to the database.
    if (write_to_flash(pairs) != status::Success) {
        logger().LogWarn() << "sync to storage failed";
        throw ExceptionPhysicalStorageError("sync to storage failed");
    }
    std::vector<std::string> removed_keys;
    for (const auto& [key, entry] : stats) {
        if (entry.status == Cache_status::Removed) {
            removed_keys.push_back(key);
        }
    }
    delete_from_flash(removed_keys);
    database->sync_to_storage();
    // Has to stay last. Each step before it can throw, and the changes are then still cached for
    // another attempt.
    reset_cache();
}

bool Kvs_backend_cache::is_read_only() { return database->is_read_only(); }

Kvs_database::status Kvs_backend_cache::meta_get_value(const std::string& key, std::string& value)
{
    return database->meta_get_value(key, value);
}

Kvs_database::status Kvs_backend_cache::meta_set_value(const std::string& key, const std::string& value)
{
    // Metadata is not cached, so pending changes go out first and are stored before it. If that
    // throws, the metadata is not written.
    sync_to_storage();
    return database->meta_set_value(key, value);
}

// Reservations of cached changes are not taken off here; has_enough_writes_left() adds them to the
// demand instead.
std::uint64_t Kvs_backend_cache::bytes_left() { return database->bytes_left(); }

// Extra budget a change would need beyond its key's reservation: an estimate of 5000 with 2048
// reserved gives 2952.
std::uint32_t Kvs_backend_cache::data_size_to_be_written(const std::string& key, const std::vector<std::uint8_t>& value)
{
    std::uint32_t const estimate = database->data_size_to_be_written(key, value);
    auto const found = stats.find(key);
    std::uint32_t const reserved = found != stats.end() ? found->second.write_size : 0;
    // What is already reserved for the key may exceed the new estimate;
    // nothing more is needed then.
    return estimate > reserved ? estimate - reserved : 0;
}

// Adds the batch to what is already reserved, less the reservations it replaces. With a budget of
// 4096 and two cached keys at 2048 each, a third key needs 6144 and is refused, while rewriting
// one of the two needs 4096 and fits.
bool Kvs_backend_cache::has_enough_writes_left(const std::vector<Pair>& pairs)
{
    std::int64_t total = 0;
    for (const auto& [key, value] : pairs) {
        total += static_cast<std::int64_t>(database->data_size_to_be_written(key, value));
        auto const found = stats.find(key);
        if (found != stats.end()) {
            total -= static_cast<std::int64_t>(found->second.write_size);
        }
    }
    std::int64_t const needed = total + static_cast<std::int64_t>(pending_write_size);
    // The sum is signed because a smaller rewrite can lower it; a negative value must not reach
    // the unsigned comparison, where it would look huge.
    return needed <= 0 || static_cast<std::uint64_t>(needed) <= database->bytes_left();
}

bool Kvs_backend_cache::has_enough_writes_left(const std::string& key, const std::vector<std::uint8_t>& value)
{
    return has_enough_writes_left(std::vector<Pair>{Pair{key, value}});
}

bool Kvs_backend_cache::has_enough_writes_left(const std::vector<std::string>& keys)
{
    std::vector<Pair> pairs;
    pairs.reserve(keys.size());
    for (const auto& key : keys) {
        pairs.emplace_back(key, std::vector<std::uint8_t>{});
    }
    return has_enough_writes_left(pairs);
}

// Items from the threshold on are never cached. A size of 1001 at 50 percent gives 500.5, rounded
// to 501, so 500 bytes are still cached. At 0 percent the threshold is 0 and everything is written
// through.
bool Kvs_backend_cache::item_too_big(const std::string& key, const std::vector<std::uint8_t>& value) const
{
    double const threshold = static_cast<double>(flush_limit_percentage) * static_cast<double>(cache_size) / 100.0;
    return key.size() + value.size() >= detail::round_to_u64(threshold);
}

// The cache may fill up to cache_size; the flush percentage is only the level write_pair() purges
// down to. For a cached key the name is already counted and the old value is given back: usage
// 900, old value 100 and new value 150 need 950.
bool Kvs_backend_cache::has_cache_space(const std::string& key, const std::vector<std::uint8_t>& value) const
{
    std::uint64_t needed = value.size() + cache_usage;
    auto const found = stats.find(key);
    if (found == stats.end()) {
        needed += key.size();
    } else {
        needed -= found->second.value_size;
    }
    return needed <= cache_size && !item_too_big(key, value);
}

std::uint64_t Kvs_backend_cache::get_existing_key_value_size(const std::string& key) const
{
    auto const found = stats.find(key);
    return found != stats.end() ? key.size() + found->second.value_size : 0;
}

bool Kvs_backend_cache::is_cache_flush_needed(std::uint64_t usage, const std::string& key,
                                              const std::vector<std::uint8_t>& value, std::uint64_t existing_size) const
{
    // The usage comes from the caller, since entries chosen for purging are still in the cache and
    // in cache_usage. The existing size covers key and value, so a rewritten key is not counted
    // twice.
    std::uint64_t const new_usage = usage + key.size() + value.size() - existing_size;
    double const percentage = static_cast<double>(new_usage) * 100.0 / static_cast<double>(cache_size);
    return detail::round_to_u8(percentage) > flush_limit_percentage && !stats.empty();
}

void Kvs_backend_cache::add_to_cache(const std::string& key, const std::vector<std::uint8_t>& value, Cache_status state)
{
    std::uint32_t const estimate = database->data_size_to_be_written(key, value);
    auto found = stats.find(key);
    if (found == stats.end()) {
        // The time is set only here; rewriting keeps it, so purging by age goes by when the key
        // first entered.
        stats.emplace(key, Cache_stats{std::chrono::steady_clock::now(), 1, value.size(), state, estimate});
        cache_usage += key.size() + value.size();
        pending_write_size += estimate;
    } else {
        Cache_stats& entry = found->second;
        cache_usage = cache_usage - entry.value_size + value.size();
        pending_write_size = pending_write_size - entry.write_size + estimate;
        // Saturates, so a much-rewritten entry stays in a purge list.
        if (entry.write_count < std::numeric_limits<std::uint16_t>::max()) {
            ++entry.write_count;
        }
        entry.value_size = value.size();
        entry.status = state;
        entry.write_size = estimate;
    }
    // Only Present keys may stay in values, because sync_to_storage() writes out everything it
    // finds there.
    if (state == Cache_status::Removed) {
        values.erase(key);
    } else {
        values[key] = value;
    }
}

Kvs_database::status Kvs_backend_cache::add_to_cache_with_flushing(const std::string& key,
                                                                   const std::vector<std::uint8_t>& value,
                                                                   Cache_status state)
{
    // The budget comes first, so a refused change leaves cache and database untouched.
    if (!has_enough_writes_left(key, value)) {
        return status::WriteLimitExceeded;
    }
    if (has_cache_space(key, value)) {
        add_to_cache(key, value, state);
        return status::Success;
    }
    return write_pair(key, value, state);
}

void Kvs_backend_cache::remove_from_cache(const std::string& key)
{
    auto const found = stats.find(key);
    if (found == stats.end()) {
        return;
    }
    cache_usage -= key.size();
    if (found->second.status == Cache_status::Present) {
        cache_usage -= found->second.value_size;
    }
    // Releases the reservation; without this, writes already done would keep blocking budget.
    pending_write_size -= found->second.write_size;
    values.erase(key);
    stats.erase(found);
}

void Kvs_backend_cache::reset_cache()
{
    values.clear();
    stats.clear();
    cache_usage = 0;
    pending_write_size = 0;
}

} // namespace kvs_backend
