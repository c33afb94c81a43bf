/*
 * Shell helpers for tests: run collects a command's standard output, and have_tool uses it for the
 * exit status alone.
 */
#include "test_support.h"

#include <array>
#include <cstdio>
#include <stdexcept>

#include <sys/wait.h>

namespace kvstore_test {

std::string run(const std::string& command, int* status)
{
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        throw std::runtime_error("popen failed");
    }
    std::array<char, 4096> buffer{};
    std::size_t count = 0;
    while ((count = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        output.append(buffer.data(), count);
    }
    // Reached after end of file, so the child is not cut off while writing; pclose then waits for
    // it.
    const int result = ::pclose(pipe);
    if (status != nullptr) {
        *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
    }
    return output;
}

bool have_tool(const std::string& name)
{
    int status = 0;
    run("command -v " + name + " >/dev/null 2>&1", &status);
    return status == 0;
}

std::string shell_quote(const std::string& text)
{
    std::string result = "'";
    for (char c : text) {
        if (c == '\'') {
            // Closes the quote, adds an escaped one and reopens: it's becomes 'it'\''s'.
            result += "'\\''";
        } else {
            result += c;
        }
    }
    return result + "'";
}

} // namespace kvstore_test
