#include "cache/cache_manager.h"

#include <algorithm>

#include "ara/rest/exception.h"

namespace ara::rest::impl {

CacheManager::CacheManager() : m_logger("CACHE_MANAGER"), m_entries(StdAllocator<Entry>(GetDefaultAllocator())) {}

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
    if (admission > m_limit || content.size() > m_limit - admission) {
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(),
                                       [&](const Entry& e) { return e.uri == uri && e.etag == etag; }),
                        m_entries.end());
        m_entries.insert(m_entries.begin(), Entry{uri, etag, content});
    }
    ResizeToFit();
    m_logger.LogDebug() << "Cached response from URI" << uri << ", with ETag:" << etag << ", and content size:"
                        << content.size() << "bytes";
    return true;
}

std::string CacheManager::GetData(const std::string& uri, const std::string& etag) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& entry : m_entries) {
        if (entry.uri == uri && entry.etag == etag) {
            return entry.content;
        }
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

std::size_t CacheManager::size_locked() const
{
    std::size_t size = 0;
    for (const auto& entry : m_entries) {
        size += entry.uri.capacity() + entry.etag.capacity() + entry.content.capacity();
    }
    return size;
}

std::size_t CacheManager::GetCacheSize() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return size_locked();
}

void CacheManager::ResizeToFit()
{
    if (m_limit == 0) {
        Clear();
        return;
    }
    for (;;) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (size_locked() <= m_limit || m_entries.empty()) {
            return;
        }
        m_entries.pop_back();
    }
}

void CacheManager::Clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.clear();
}

} // namespace ara::rest::impl
