#include <algorithm>

#include "ara/log/logger.h"
#include "configuration_helper/logger.h"
#include "kvs_backend/kvs_backend_cache.h"

namespace kvs_backend {

namespace {

ara::log::Logger& logger() { return configuration_helper::get_logger(); }

using Purge_entry = std::pair<std::string, Cache_stats>;

// Newest first, so the oldest entry is at the end; ties by key keep the
// order deterministic.
void sort_newest_first(std::vector<Purge_entry>& entries)
{
    std::sort(entries.begin(), entries.end(), [](const Purge_entry& a, const Purge_entry& b) {
        if (a.second.cached_since != b.second.cached_since) {
            return a.second.cached_since > b.second.cached_since;
        }
        return a.first < b.first;
    });
}

// Most written first, so the least written entry is at the end.
void sort_most_written_first(std::vector<Purge_entry>& entries)
{
    std::sort(entries.begin(), entries.end(), [](const Purge_entry& a, const Purge_entry& b) {
        if (a.second.write_count != b.second.write_count) {
            return a.second.write_count > b.second.write_count;
        }
        return a.first < b.first;
    });
}

Purge_entry take_purge_candidate(std::vector<Purge_entry>& single_writes, std::vector<Purge_entry>& multi_writes)
{
    auto& source = single_writes.size() > multi_writes.size() ? single_writes : multi_writes;
    Purge_entry taken = std::move(source.back());
    source.pop_back();
    return taken;
}

} // namespace

void Kvs_backend_cache::intialize_vectors(const std::string& key, std::vector<Purge_entry>& single_writes,
                                          std::vector<Purge_entry>& multi_writes) const
{
    for (const auto& entry : stats) {
        if (entry.first == key) {
            continue;
        }
        (entry.second.write_count == 1 ? single_writes : multi_writes).push_back(entry);
    }
    sort_newest_first(single_writes);
    sort_most_written_first(multi_writes);
}

Kvs_backend_cache::Purge_entry Kvs_backend_cache::get_item_to_purge(std::vector<Purge_entry>& single_writes,
                                                                    std::vector<Purge_entry>& multi_writes)
{
    Purge_entry taken = take_purge_candidate(single_writes, multi_writes);
    // A key written twice gets a second chance: it is demoted and queued by
    // the time it first entered the cache.
    while (taken.second.write_count == 2) {
        taken.second.write_count = 1;
        --stats.at(taken.first).write_count;
        single_writes.push_back(std::move(taken));
        sort_newest_first(single_writes);
        taken = take_purge_candidate(single_writes, multi_writes);
    }
    return taken;
}

Kvs_database::status Kvs_backend_cache::write_pair(const std::string& key, const std::vector<std::uint8_t>& value,
                                                   Cache_status state)
{
    if (item_too_big(key, value)) {
        if (state == Cache_status::Present) {
            status const result = write_to_flash({Pair{key, value}});
            // A failed write keeps the key's earlier cached change.
            if (result == status::Success) {
                remove_from_cache(key);
            }
            return result;
        }
        delete_from_flash({key});
        remove_from_cache(key);
        return status::Success;
    }

    std::uint64_t const existing_size = get_existing_key_value_size(key);
    std::vector<Purge_entry> single_writes;
    std::vector<Purge_entry> multi_writes;
    intialize_vectors(key, single_writes, multi_writes);

    // Purged entries stay cached until their write succeeded, so a failed
    // flush loses nothing; usage is tracked as if they had left already.
    std::uint64_t usage = cache_usage;
    std::vector<Pair> pairs_to_write;
    std::vector<std::string> keys_to_delete;
    while ((!single_writes.empty() || !multi_writes.empty()) &&
           is_cache_flush_needed(usage, key, value, existing_size)) {
        Purge_entry const candidate = get_item_to_purge(single_writes, multi_writes);
        usage -= candidate.first.size();
        if (candidate.second.status == Cache_status::Present) {
            usage -= candidate.second.value_size;
            pairs_to_write.emplace_back(candidate.first, values.at(candidate.first));
        } else {
            keys_to_delete.push_back(candidate.first);
        }
    }

    delete_from_flash(keys_to_delete);
    for (const auto& deleted : keys_to_delete) {
        remove_from_cache(deleted);
    }
    status const result = write_to_flash(pairs_to_write);
    if (result != status::Success) {
        // The new item is refused with the flush; the client sees the
        // failure and every earlier change is still cached.
        return result;
    }
    for (const auto& pair : pairs_to_write) {
        remove_from_cache(std::get<0>(pair));
    }
    add_to_cache(key, value, state);
    return status::Success;
}

Kvs_database::status Kvs_backend_cache::write_to_flash(const std::vector<Pair>& pairs)
{
    if (pairs.empty()) {
        return status::Success;
    }
    status const result = database->set_values(pairs);
    if (result != status::Success) {
        auto stream = logger().LogError();
        stream << "Error: " << result << " when flushing cache keys during set_key: ";
        for (const auto& pair : pairs) {
            stream << std::get<0>(pair) << ", ";
        }
    }
    return result;
}

void Kvs_backend_cache::delete_from_flash(const std::vector<std::string>& keys)
{
    if (!keys.empty()) {
        database->remove_keys(keys);
    }
}

} // namespace kvs_backend
