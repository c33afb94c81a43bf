#include "sfw/util/LogPace.h"

#include <type_traits>

namespace Wexa {
namespace Util {

// A pace may live in static storage, shared by every connection of a
// process: nothing of it is destroyed at exit under a thread still using it.
static_assert(std::is_trivially_destructible_v<LogPace>);

bool LogPace::admit(std::uint64_t& heldBack, Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_said && now - m_lastSaid < m_period) {
        ++m_heldBack;
        return false;
    }
    heldBack = m_heldBack;
    m_heldBack = 0;
    m_said = true;
    m_lastSaid = now;
    return true;
}

bool LogPaces::admit(std::uintptr_t kind, std::uint64_t& heldBack, Clock::time_point now)
{
    LogPace* pace = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        pace = &m_paces.try_emplace(kind, m_period).first->second;
    }
    // A map's elements stay where they are while others are added.
    return pace->admit(heldBack, now);
}

std::string LogPace::heldBackText(std::uint64_t heldBack)
{
    return heldBack == 0 ? std::string() : " (" + std::to_string(heldBack) + " more like it held back)";
}

}  // namespace Util
}  // namespace Wexa
