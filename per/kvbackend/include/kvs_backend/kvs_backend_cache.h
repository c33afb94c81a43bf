/*
 * Offers the same interface as the Kvs_database it owns, so callers can use either one alike.
 * Values and their bookkeeping lie in two maps under the same key, so a change to one has to be
 * matched in the other and in the byte counters. The class holds no lock of its own: calls from
 * several threads need locking outside.
 */
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "kvs_backend/exceptions.h"
#include "kvs_backend/kvs_database.h"

namespace kvs_backend {

// Removal is a state of its own because a key that is merely absent from the cache may still exist
// in the database.
enum class Cache_status : std::uint8_t {
    Present = 0,
    Removed = 1,
};

struct Cache_stats {
    // A steady clock does not jump when the system time is set, so ages stay comparable.
    std::chrono::steady_clock::time_point cached_since;
    std::uint16_t write_count = 0;
    std::uint64_t value_size = 0;
    Cache_status status = Cache_status::Present;
    std::uint32_t write_size = 0;
};

// Write-back cache in front of one client's database: changes collect in
// memory and reach the database in batches, so a key rewritten while cached
// costs one flash write.
class Kvs_backend_cache : public Kvs_database {
public:
    // Raises ExceptionLogicError for a flush_limit_percentage above 100 or a
    // cache_size of 0.
    Kvs_backend_cache(std::unique_ptr<Kvs_database> database, std::int32_t cache_size,
                      std::int32_t flush_limit_percentage);
    // Pending changes may be written out here, so destruction can take as long as a flash write;
    // the repository runs it outside its lock.
    ~Kvs_backend_cache() override;

    Kvs_backend_cache(const Kvs_backend_cache&) = delete;
    Kvs_backend_cache& operator=(const Kvs_backend_cache&) = delete;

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

    // Bookkeeping, read by tests and diagnostics.
    std::uint64_t get_cache_usage() const noexcept { return cache_usage; }
    std::uint64_t get_pending_write_size() const noexcept { return pending_write_size; }
    // Refers to the live map: later changes to the cache show through it, and it ends with the
    // cache.
    const std::map<std::string, Cache_stats>& get_stats() const noexcept { return stats; }

private:
    using Pair = std::tuple<std::string, std::vector<std::uint8_t>>;
    using Purge_entry = std::pair<std::string, Cache_stats>;

    void add_to_cache(const std::string& key, const std::vector<std::uint8_t>& value, Cache_status state);
    // Reports a status, unlike add_to_cache, because flushing writes to the database, which can
    // fail or refuse.
    status add_to_cache_with_flushing(const std::string& key, const std::vector<std::uint8_t>& value,
                                      Cache_status state);
    bool has_cache_space(const std::string& key, const std::vector<std::uint8_t>& value) const;
    bool item_too_big(const std::string& key, const std::vector<std::uint8_t>& value) const;
    bool is_cache_flush_needed(std::uint64_t usage, const std::string& key, const std::vector<std::uint8_t>& value,
                               std::uint64_t existing_size) const;
    std::uint64_t get_existing_key_value_size(const std::string& key) const;
    // Purge_entry holds copies of key and stats, so the lists stay valid while entries leave the
    // cache.
    void intialize_vectors(const std::string& key, std::vector<Purge_entry>& single_writes,
                           std::vector<Purge_entry>& multi_writes) const;
    Purge_entry get_item_to_purge(std::vector<Purge_entry>& single_writes, std::vector<Purge_entry>& multi_writes);
    status write_pair(const std::string& key, const std::vector<std::uint8_t>& value, Cache_status state);
    // Pair is the element type of set_values, so a batch needs no conversion.
    status write_to_flash(const std::vector<Pair>& pairs);
    // Removals travel apart from the pairs, since a Pair carries no Cache_status.
    void delete_from_flash(const std::vector<std::string>& keys);
    void remove_from_cache(const std::string& key);
    void reset_cache();
    bool has_enough_writes_left(const std::vector<Pair>& pairs);
    bool has_enough_writes_left(const std::string& key, const std::vector<std::uint8_t>& value);
    bool has_enough_writes_left(const std::vector<std::string>& keys);

    // Still alive while the destructor body runs, so changes can be written to it there.
    std::unique_ptr<Kvs_database> database;
    std::uint64_t cache_size;
    std::uint8_t flush_limit_percentage;
    // Both counters are unsigned: taking 12 off 10 gives 2^64 - 2, so a key's share has to leave
    // with the size it was added with.
    std::uint64_t cache_usage = 0;
    std::uint64_t pending_write_size = 0;
    std::map<std::string, std::vector<std::uint8_t>> values;
    std::map<std::string, Cache_stats> stats;
};

} // namespace kvs_backend
