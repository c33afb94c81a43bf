/*
 * Turns request methods and a few small enumerations into text, and request methods back from it.
 * One table, built at the first call, serves both directions, so a method name written here is
 * also read here.
 */
#include "ara/rest/request_method.h"

#include <istream>
#include <ostream>

#include "ara/rest/util/string_util.h"

namespace ara::rest {

const RequestMethodMap& GetConversionMap()
{
    // A throwing build leaves the guard open, so the next call tries again.
    static const RequestMethodMap map = [] {
        RequestMethodMap m{StdAllocator<std::pair<const RequestMethod, std::string>>(GetDefaultAllocator())};
        m.emplace(RequestMethod::kNone, "NONE");
        m.emplace(RequestMethod::kGet, "GET");
        m.emplace(RequestMethod::kPost, "POST");
        m.emplace(RequestMethod::kPut, "PUT");
        m.emplace(RequestMethod::kDelete, "DELETE");
        m.emplace(RequestMethod::kOptions, "OPTIONS");
        m.emplace(RequestMethod::kHead, "HEAD");
        m.emplace(RequestMethod::kPatch, "PATCH");
        m.emplace(RequestMethod::kConnect, "CONNECT");
        m.emplace(RequestMethod::kTrace, "TRACE");
        m.emplace(RequestMethod::kWebsocket, "WEBSOCKET");
        m.emplace(RequestMethod::kAny, "ANY");
        return m;
    }();
    return map;
}

// A value with no name of its own, such as a combination, is written as a number: kGet | kPost
// gives 3.
std::ostream& operator<<(std::ostream& out, RequestMethod method)
{
    const RequestMethodMap& map = GetConversionMap();
    if (const auto it = map.find(method); it != map.end()) {
        return out << it->second;
    }
    return out << static_cast<std::uint32_t>(method);
}

// Any case is accepted. An unknown word and a failed read both leave kNone, and an unknown word
// does not set the stream's fail state, so callers must test the value.
std::istream& operator>>(std::istream& in, RequestMethod& method)
{
    std::string word;
    in >> word;
    method = RequestMethod::kNone;
    for (const auto& [value, name] : GetConversionMap()) {
        if (util::StringUtil::CiCompare(word, name)) {
            method = value;
            break;
        }
    }
    return in;
}

// There are two names only: a value other than kTriggered is written as Periodic.
std::ostream& operator<<(std::ostream& out, EventPolicy policy)
{
    return out << (policy == EventPolicy::kTriggered ? "Triggered" : "Periodic");
}

std::ostream& operator<<(std::ostream& out, SubscriptionState state)
{
    switch (state) {
    case SubscriptionState::kSubscribed:
        return out << "Subscribed";
    case SubscriptionState::kCanceled:
        return out << "Canceled";
    case SubscriptionState::kResubscribed:
        return out << "Resubscribed";
    // Any other value ends here, even one cast from outside the enumeration, such as 7.
    default:
        return out << "Invalid";
    }
}

std::ostream& operator<<(std::ostream& out, StartupPolicy policy)
{
    return out << (policy == StartupPolicy::kAttached ? "Attached" : "Detached");
}

std::ostream& operator<<(std::ostream& out, ShutdownPolicy policy)
{
    return out << (policy == ShutdownPolicy::kForced ? "Forced" : "Graceful");
}

} // namespace ara::rest
