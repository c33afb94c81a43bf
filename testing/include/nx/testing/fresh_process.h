#pragma once

// A test case run in a fresh process: this test program started again with
// that one case selected. Never a fork of the test process: a fork of a
// threaded process can inherit a lock another thread held (the sanitizer's
// allocator) and hang in its first allocation.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "nx/testing/child_process.h"

namespace nx::testing {

// "Suite.name" of the test case running now; empty outside one.
std::string current_test_case();

// Starts this test program again with only `test_case` ("Suite.name")
// selected, disabled cases included: a case named DISABLED_... is a part
// that runs only when a test starts it this way, its settings passed in
// `options.add_environment`.
std::unique_ptr<Child_process> start_test_case(const std::string& test_case, Child_process::Options options = {});

// Runs `body` in a fresh run of the current test case and returns its text
// ("" by convention when all went well). The same call recognises the fresh
// run: there it runs `body`, hands the text back and returns it too. The
// fresh run leads a process group of its own, so a body that overruns
// `limit` goes together with whatever it started, and so does whatever it
// left running when it ended. An exception of `body` becomes the text
// "threw: " and its message; a fresh run that overruns or ends without
// handing a text back gives a text that says so, with its output.
std::string run_in_fresh_process(const std::function<std::string()>& body,
                                 std::chrono::seconds limit = std::chrono::seconds(120));

// True in a fresh run that run_in_fresh_process started: checks of what the
// fresh run left behind belong to the test that started it.
bool is_fresh_run();

} // namespace nx::testing
