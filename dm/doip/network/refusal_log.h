#pragma once

// Which peer addresses were told of a refusal lately, so that one peer
// refused again and again (a tester reconnecting as fast as it is closed) is
// logged once a minute, not once per connection. Bounded: an address told
// more than a minute ago makes room for a newcomer; while all `capacity`
// were told within the minute, the further addresses share one entry, told
// once a minute too, so that a peer cycling through many addresses (IPv6
// gives one host as many as it likes) cannot log at its own pace.
//
// Not locked: each server thread keeps its own.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <utility>

namespace oz::dm::doip::network {

class Refusal_log {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t capacity = 16;
    static constexpr std::chrono::seconds quiet_time{60};

    // True when the refusal of `address` is to be logged now.
    bool first(const std::string& address, Clock::time_point now = Clock::now())
    {
        const auto known = std::find_if(m_logged.begin(), m_logged.end(),
                                        [&](const auto& entry) { return entry.first == address; });
        if (known != m_logged.end()) {
            if (now - known->second < quiet_time) {
                return false;
            }
            m_logged.erase(known);
        } else if (m_logged.size() == capacity) {
            if (now - m_logged.front().second < quiet_time) {
                if (m_others_told && now - *m_others_told < quiet_time) {
                    return false;
                }
                m_others_told = now;
                return true;
            }
            m_logged.pop_front();
        }
        m_logged.emplace_back(address, now);
        return true;
    }

private:
    // Oldest first.
    std::deque<std::pair<std::string, Clock::time_point>> m_logged;
    // When the addresses beyond the remembered ones were last told of.
    std::optional<Clock::time_point> m_others_told;
};

} // namespace oz::dm::doip::network
