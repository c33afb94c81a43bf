/*
 * Keeps a map from source URI text to target URI text behind one mutex, so that sends on several
 * threads can store and look up redirections. Lookups hand out copies or freshly built URIs, so
 * nothing a caller holds refers into the map. A store also publishes the map's size to an atomic,
 * which GetCount reads without the mutex.
 */
#include "redirect/redirection_manager.h"

#include "ara/rest/exception.h"

namespace ara::rest::impl {

RedirectionManager::RedirectionManager()
    : util::Logger("REDIRECT_MANAGER"), m_map(StdAllocator<std::pair<const std::string, std::string>>(GetDefaultAllocator()))
{
}

bool RedirectionManager::IsRedirected(const std::string& source) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_map.find(source) != m_map.end();
}

std::string RedirectionManager::GetRedirectedAddress(const std::string& source) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_map.find(source);
    if (found == m_map.end()) {
        throw InvalidArgumentException("No redirection for " + source);
    }
    return found->second;
}

Uri RedirectionManager::GetRedirectedUri(const std::string& source) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_map.find(source);
    if (found == m_map.end()) {
        throw InvalidArgumentException("No redirection for " + source);
    }
    return Uri::Builder(found->second, GetDefaultAllocator()).ToUri();
}

void RedirectionManager::StorePermanentRedirection(const std::string& source, const std::string& target)
{
    LogDebug() << "Permanent redirection added from" << source << "to" << target;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Tested before the insert, so the 1024th entry still goes in and the 1025th source is
    // dropped.
    if (m_map.size() >= kMaxEntries) {
        return;
    }
    // emplace leaves an existing key untouched, which is what makes the first target stay.
    m_map.emplace(source, target);
    m_count.store(m_map.size(), std::memory_order_release);
}

} // namespace ara::rest::impl
