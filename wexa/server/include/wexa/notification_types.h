#pragma once

// What the server hands to its notification side: the cause of a change
// (XObjectCallbackType, passed with the changed object) and how an object
// is subscribed (SubscriptionStatus, a set of flags in 32 bits). Elements
// and resources refuse a deletion while the Subscribed flag is set; an
// automatic subscription alone does not hold an object.

#include <cstdint>

namespace wexa {

enum class XObjectCallbackType : int {
    kNone = 0,
    kPostPropertyChange = 2,
    kPostUpdate = 3,
    kPostAdd = 4,
    kPostRemove = 5,
    kPostRemoveField = 6,
    kPostTransactionCommit = 8,
};

enum class SubscriptionStatus : std::uint32_t {
    kNone = 0,
    kSubscribed = 1,
    kAutosubscribed = 2,
};

inline SubscriptionStatus operator|(const SubscriptionStatus& a, const SubscriptionStatus& b)
{
    return static_cast<SubscriptionStatus>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}

inline SubscriptionStatus operator&(const SubscriptionStatus& a, const SubscriptionStatus& b)
{
    return static_cast<SubscriptionStatus>(static_cast<std::uint32_t>(a) & static_cast<std::uint32_t>(b));
}

// Whether a client subscribed to the object itself.
inline bool IsSubscribed(SubscriptionStatus status)
{
    return (status & SubscriptionStatus::kSubscribed) != SubscriptionStatus::kNone;
}

} // namespace wexa
