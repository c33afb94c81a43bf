#include "example_output.h"

#include <cstdio>

namespace sfw_example {

namespace {

// The stream's own lock around the write and the flush: std::cout and
// std::cerr write through the same C streams, so even a line written
// elsewhere with them never lands inside this one.
void write_line(std::FILE* stream, const std::string& line)
{
    const std::string text = line + "\n";
    flockfile(stream);
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
    funlockfile(stream);
}

} // namespace

void say(const std::string& line) { write_line(stdout, line); }

void complain(const std::string& line) { write_line(stderr, line); }

} // namespace sfw_example
