#ifndef SFW_UTIL_LOGPACE_H
#define SFW_UTIL_LOGPACE_H

// The pace of one kind of log line that a peer can cause as often as it
// sends (a malformed datagram, a connection closed for what it sent), where
// the peer cannot be told apart well enough to say it once per peer (a
// datagram's source is whatever the sender wrote there): the first line is
// said at once, the next no earlier than a period after it, and the lines
// held back meanwhile are counted and named in the next one said. A flood
// then costs one line a period, and the count still tells how much came.
//
// Locked: may be asked from any thread. Trivially destructible, so it may
// be a static one, shared by every connection of a process.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace Wexa {
namespace Util {

class LogPace {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration defaultPeriod = std::chrono::seconds(10);

    explicit LogPace(Clock::duration period = defaultPeriod) : m_period(period) {}
    LogPace(const LogPace&) = delete;
    LogPace& operator=(const LogPace&) = delete;

    // Whether a line is to be said now. When it is, `heldBack` is how many
    // were held back since the last one said.
    bool admit(std::uint64_t& heldBack, Clock::time_point now = Clock::now());

    // What a line said after `heldBack` held back ends with: nothing for
    // none, else " (N more like it held back)".
    static std::string heldBackText(std::uint64_t heldBack);

private:
    // Not const: an object holding a const member is read-only to an asm
    // output operand, so its owner could not be handed to a benchmark's
    // DoNotOptimize.
    Clock::duration m_period;
    std::mutex m_mutex;
    bool m_said = false;
    Clock::time_point m_lastSaid{};
    std::uint64_t m_heldBack = 0;
};

// One pace for each kind of line of one owner, named by a number: a line of
// its code (__LINE__), or the address of the literal text that names the
// kind. The kinds are the owner's own, so there are as many paces as it has
// such lines, each made when first asked.
class LogPaces {
public:
    using Clock = LogPace::Clock;

    explicit LogPaces(Clock::duration period = LogPace::defaultPeriod) : m_period(period) {}
    LogPaces(const LogPaces&) = delete;
    LogPaces& operator=(const LogPaces&) = delete;

    // As LogPace::admit, for the lines of `kind`.
    bool admit(std::uintptr_t kind, std::uint64_t& heldBack, Clock::time_point now = Clock::now());

private:
    Clock::duration m_period;  // not const, as LogPace's
    std::mutex m_mutex;  // guards the map only; each pace keeps its own lock
    std::map<std::uintptr_t, LogPace> m_paces;
};

}  // namespace Util
}  // namespace Wexa

#endif
