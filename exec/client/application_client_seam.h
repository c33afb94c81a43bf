#pragma once

// A seam of ApplicationClient's connection thread for the tests, which
// hold the thread at a step of its hand-over to make a report meet it
// there. Not part of the library's interface; empty in every program.

#include <functional>

namespace ara::exec::detail {

enum class Hand_over_step {
    // The hello is written; its answer not yet read; no lock held.
    hello_sent,
    // The pending report is written; the connection not yet published to
    // reports; the client's lock held.
    pending_sent,
};

// Runs on the connection thread at each step; set it before the client is
// made and clear it after the client is gone.
void set_hand_over_hook(std::function<void(Hand_over_step)> hook);

} // namespace ara::exec::detail
