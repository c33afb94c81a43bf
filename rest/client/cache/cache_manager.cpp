/*
 * Keeps entries in a list, with a hash index into its nodes and a running byte total; the three
 * change together under the mutex. StoreData admits an entry by its text lengths and puts it at
 * the front, then ResizeToFit drops entries from the back until the total of capacities fits.
 * Lookups do not reorder the list, so eviction goes by time of storing, not by use.
 */
#include "cache/cache_manager.h"

#include <iterator>

#include "ara/rest/exception.h"

namespace ara::rest::impl {

CacheManager::CacheManager()
    : m_logger("CACHE_MANAGER"), m_entries(StdAllocator<Entry>(GetDefaultAllocator())),
      m_index(0, std::hash<std::string>(), std::equal_to<std::string>(),
              StdAllocator<std::pair<const std::string, Entries::iterator>>(GetDefaultAllocator()))
{}

// "/a" with "b" gives "2:/ab", while "/ab" with an empty ETag gives "3:/ab".
std::string CacheManager::KeyOf(const std::string& uri, const std::string& etag)
{
    // The URI's length first: no URI and ETag pair reads as another.
    return std::to_string(uri.size()) + ":" + uri + etag;
}

// The caller must hold m_mutex. The list node goes last because the key is built from its texts.
void CacheManager::EraseLocked(Entries::iterator entry)
{
    m_size -= entry->bytes;
    m_index.erase(KeyOf(entry->uri, entry->etag));
    m_entries.erase(entry);
}

void CacheManager::SetCacheSizeLimit(std::size_t limit)
{
    m_limit = limit;
    ResizeToFit();
}

bool CacheManager::StoreData(const std::string& uri, const std::string& etag, const std::string& content)
{
    if (m_limit == 0) {
        return false;
    }
    // Measured on the lengths first (adding without wrap-around), so an
    // entry that can never fit changes nothing, not even an older copy.
    const std::size_t admission = uri.size() + etag.size();
    // The first test keeps the subtraction in the second from wrapping. With a limit of 100 and 5
    // bytes of URI and ETag, 95 bytes of content pass and 96 do not.
    if (admission > m_limit || content.size() > m_limit - admission) {
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::string key = KeyOf(uri, etag);
        const auto found = m_index.find(key);
        if (found != m_index.end()) {
            EraseLocked(found->second);
        }
        m_entries.push_front(Entry{uri, etag, content});
        Entry& stored = m_entries.front();
        // Counted once and kept, so EraseLocked later subtracts exactly what was added.
        stored.bytes = stored.uri.capacity() + stored.etag.capacity() + stored.content.capacity();
        m_size += stored.bytes;
        m_index.emplace(std::move(key), m_entries.begin());
    }
    // Called after the block has released the mutex, because ResizeToFit locks it again and it is
    // not recursive.
    ResizeToFit();
    m_logger.LogDebug() << "Cached response from URI" << uri << ", with ETag:" << etag << ", and content size:"
                        << content.size() << "bytes";
    return true;
}

std::string CacheManager::GetData(const std::string& uri, const std::string& etag) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_index.find(KeyOf(uri, etag));
    if (found != m_index.end()) {
        return found->second->content;
    }
    throw InvalidArgumentException("Cache entry not found for: Uri '" + uri + "', ETag '" + etag + "'");
}

CacheManager::ETags CacheManager::GetETags(const std::string& uri) const
{
    ETags etags{StdAllocator<std::string>(GetDefaultAllocator())};
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& entry : m_entries) {
        if (entry.uri == uri) {
            etags.push_back(entry.etag);
        }
    }
    return etags;
}

std::size_t CacheManager::GetItemCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries.size();
}

std::size_t CacheManager::GetCacheSize() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_size;
}

void CacheManager::ResizeToFit()
{
    if (m_limit == 0) {
        // Clear takes the mutex itself, so it must run before the lock below.
        Clear();
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    while (m_size > m_limit && !m_entries.empty()) {
        EraseLocked(std::prev(m_entries.end()));
    }
}

void CacheManager::Clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_index.clear();
    m_entries.clear();
    m_size = 0;
}

} // namespace ara::rest::impl
