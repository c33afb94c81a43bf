#pragma once

// A seam of a subscription's cancel for the tests, which hold cancels of
// one subscription from two threads, or a cancel and the serving of the
// client's own message, at its steps to make them meet there.
// Not part of the library's interface; empty in every program.

#include <functional>

namespace ara::rest::event::detail {

enum class CancelStep {
    // A cancel was asked for; whether this thread takes it is not yet decided.
    kAsked,
    // This thread took the cancel and scheduled its message; the
    // subscription's state does not yet say it ended.
    kScheduled,
    // The observer accepted the client's subscribe; the subscription is
    // not yet live (the thread serving the subscribe).
    kSubscribeAccepted,
    // The observer refused the client's unsubscribe; the subscription is
    // not yet active again (the thread serving the unsubscribe).
    kUnsubscribeRefused,
};

// Runs on the thread at each step, with no lock held; set it before the
// cancels and clear it after them.
void SetCancelHook(std::function<void(CancelStep)> hook);

} // namespace ara::rest::event::detail
