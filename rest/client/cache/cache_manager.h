#pragma once

// The client's ETag cache: the decompressed content of answers that carried
// an ETag, kept under (URI, ETag), newest first, within a size limit in
// bytes. The request factory offers the stored ETags in "If-None-Match"; the
// request sender answers a 304 from here.

#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "ara/rest/allocator.h"
#include "ara/rest/util/logger.h"

namespace ara::rest::impl {

class CacheManager {
public:
    using ETags = std::vector<std::string, StdAllocator<std::string>>;

    CacheManager();
    virtual ~CacheManager() = default;
    CacheManager(const CacheManager&) = delete;
    CacheManager& operator=(const CacheManager&) = delete;

    // Read by the sender and the factory only; the cache never looks at it.
    bool IsEnabled() const { return m_enabled; }
    void SetEnabled(bool enabled) { m_enabled = enabled; }

    // Evicts the oldest entries until the cache fits; 0 empties it.
    void SetCacheSizeLimit(std::size_t limit);
    std::size_t GetCacheSizeLimit() const { return m_limit; }

    // False when the limit is 0 or the entry alone is larger than the limit.
    bool StoreData(const std::string& uri, const std::string& etag, const std::string& content);
    // InvalidArgumentException "Cache entry not found for: Uri '<uri>', ETag '<etag>'".
    std::string GetData(const std::string& uri, const std::string& etag) const;
    // Newest first.
    ETags GetETags(const std::string& uri) const;
    std::size_t GetItemCount() const;
    // The sum of the capacities of every stored text.
    std::size_t GetCacheSize() const;
    void ResizeToFit();
    void Clear();

private:
    struct Entry {
        std::string uri;
        std::string etag;
        std::string content;
        std::size_t bytes = 0; // the capacities of the three, as counted when stored
    };
    // Newest first; the index finds an entry by (URI, ETag) without a walk,
    // and the running total spares eviction a count of the whole cache per
    // entry it drops: a cache of many entries costs each store its own
    // work, not the cache's size.
    using Entries = std::list<Entry, StdAllocator<Entry>>;
    using Index = std::unordered_map<std::string, Entries::iterator, std::hash<std::string>, std::equal_to<std::string>,
                                     StdAllocator<std::pair<const std::string, Entries::iterator>>>;

    static std::string KeyOf(const std::string& uri, const std::string& etag);
    void EraseLocked(Entries::iterator entry);

    util::Logger m_logger;
    bool m_enabled = true;
    std::size_t m_limit = 0;
    mutable std::mutex m_mutex;
    Entries m_entries;
    Index m_index;
    std::size_t m_size = 0;
};

} // namespace ara::rest::impl
