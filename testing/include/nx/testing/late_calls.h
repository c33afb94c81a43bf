#pragma once

// A program that calls exit() while another of its threads still calls into
// the code under test: the tests of what must not be destroyed under such
// late callers. The program is a DISABLED_ case of the test program, run in
// a process of its own; it counts the rounds of its calling thread and
// calls exit() while that thread goes on.

#include <atomic>
#include <string>

namespace nx::testing {

// Registers an exit handler that lets the calling thread make `more` rounds
// (at most 10 s) once exit() has begun. Exit handlers and the destructors of
// objects of static storage run in the reverse order of their registration,
// so called first in the program, before the code under test makes its
// objects, the handler runs after those objects would have gone. Once per
// process.
void let_calls_go_on_at_exit(std::atomic<long>& rounds, long more = 3);

// Runs the case `test_case` ("Suite.DISABLED_name") of this program in a
// process of its own; "" when it exited with status 0, else its status and
// what it wrote to standard error (a sanitizer's report among it).
std::string run_exiting_case(const std::string& test_case);

} // namespace nx::testing
