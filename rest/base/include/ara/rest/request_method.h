#pragma once

// HTTP request methods as bit flags, so that a route can accept a set of
// methods as one mask, and the small enumerations of the public interface
// with the names their stream operators write.

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <string>

#include "ara/rest/allocator.h"

namespace ara::rest {

enum class RequestMethod : std::uint32_t {
    kNone = 0,
    kGet = 0x001,
    kPost = 0x002,
    kPut = 0x004,
    kDelete = 0x008,
    kOptions = 0x010,
    kHead = 0x020,
    kPatch = 0x040,
    kConnect = 0x080,
    kTrace = 0x200,
    kWebsocket = 0x400,
    kAny = 0xFFFFFFFF,
};

constexpr RequestMethod operator|(RequestMethod a, RequestMethod b) noexcept
{
    return static_cast<RequestMethod>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}

constexpr RequestMethod operator&(RequestMethod a, RequestMethod b) noexcept
{
    return static_cast<RequestMethod>(static_cast<std::uint32_t>(a) & static_cast<std::uint32_t>(b));
}

enum class EventPolicy : std::uint32_t {
    kTriggered = 1,
    kPeriodic = 2,
};

enum class SubscriptionState : std::uint32_t {
    kSubscribed = 0,
    kCanceled = 1,
    kResubscribed = 2,
    kInvalid = 3,
};

enum class StartupPolicy : std::uint32_t {
    kDetached = 0,
    kAttached = 1,
};

enum class ShutdownPolicy : std::uint32_t {
    kForced = 0,
    kGraceful = 1,
};

using RequestMethodMap = std::map<RequestMethod, std::string, std::less<RequestMethod>,
                                  StdAllocator<std::pair<const RequestMethod, std::string>>>;

// The twelve methods with their names, ordered by value; built once.
const RequestMethodMap& GetConversionMap();

// The name of an exact method, the number for anything else (a mask).
std::ostream& operator<<(std::ostream& out, RequestMethod method);
// One word, matched without regard to case; kNone when no name matches.
std::istream& operator>>(std::istream& in, RequestMethod& method);

std::ostream& operator<<(std::ostream& out, EventPolicy policy);
std::ostream& operator<<(std::ostream& out, SubscriptionState state);
std::ostream& operator<<(std::ostream& out, StartupPolicy policy);
std::ostream& operator<<(std::ostream& out, ShutdownPolicy policy);

} // namespace ara::rest
