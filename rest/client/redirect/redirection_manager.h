#pragma once

// The permanent redirections (301, 308) a client has followed, so that later
// requests for the same URI go straight to the new location. Keys and
// targets are encoded URI texts, compared byte for byte. Only added, never
// replaced: the first target stored for a source stays.

#include <atomic>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

#include "ara/rest/allocator.h"
#include "ara/rest/uri.h"
#include "ara/rest/util/logger.h"

namespace ara::rest::impl {

class RedirectionManager : public util::Logger {
public:
    // One entry per distinct source; a client that is sent through an
    // endless supply of permanent redirects stops remembering new ones here
    // instead of growing without end.
    static constexpr std::size_t kMaxEntries = 1024;

    RedirectionManager();

    bool IsRedirected(const std::string& source) const;
    // Both only for a source IsRedirected answered true for;
    // InvalidArgumentException "No redirection for <source>" otherwise.
    Uri GetRedirectedUri(const std::string& source) const;
    std::string GetRedirectedAddress(const std::string& source) const;
    void StorePermanentRedirection(const std::string& source, const std::string& target);
    // Read without the lock: every request asks, and almost always none
    // is stored.
    std::size_t GetCount() const { return m_count.load(std::memory_order_acquire); }

private:
    using Map = std::map<std::string, std::string, std::less<std::string>,
                         StdAllocator<std::pair<const std::string, std::string>>>;

    mutable std::mutex m_mutex;
    Map m_map;
    // m_map.size(), written under the lock.
    std::atomic<std::size_t> m_count{0};
};

} // namespace ara::rest::impl
