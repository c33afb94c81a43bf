#pragma once

// A seam of the main loop's wait for the tests, which make a child end at
// the one point where its SIGCHLD is taken without the poll seeing it:
// after the poll has returned and before SIGCHLD is blocked again. Not part
// of execmand's behaviour; empty in the program.

#include <functional>

namespace ara::exec::detail {

// Runs on the loop's thread inside each wait, after the poll, with SIGCHLD
// unblocked; set it before the turn and clear it after.
void set_after_poll_hook(std::function<void()> hook);

} // namespace ara::exec::detail
