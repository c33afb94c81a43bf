#pragma once

// What the example programs say on standard output and standard error, one
// whole line at a time. Their threads (the main thread, a retry thread, the
// worker that runs the data handler, a client's callbacks) all write there,
// and their tests read the output line by line: a line written piece by
// piece (`std::cout << a << b`) may get another thread's line in its middle,
// and then neither is seen.

#include <string>

namespace sfw_example {

// `line` and a line feed on standard output, in one write, flushed.
void say(const std::string& line);

// The same on standard error.
void complain(const std::string& line);

} // namespace sfw_example
