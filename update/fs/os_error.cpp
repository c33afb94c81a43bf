#include "fs/os_error.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <type_traits>

namespace ara::ucm {

namespace {

// GNU strerror_r answers a text pointer, the XSI one a result code.
[[maybe_unused]] std::string message_from(char* result, const char*, int)
{
    return result;
}

[[maybe_unused]] std::string message_from(int result, const char* buffer, int error_number)
{
    if (result != 0) {
        return "OS error " + std::to_string(error_number) + " occurred (retrieval of error message failed)";
    }
    return buffer;
}

} // namespace

std::string os_error_message(int error_number)
{
    std::array<char, 256> buffer{};
    return message_from(::strerror_r(error_number, buffer.data(), buffer.size()), buffer.data(), error_number);
}

std::string last_os_error_message()
{
    return os_error_message(errno);
}

std::string append_os_error(const std::string& message)
{
    return message + ": " + last_os_error_message();
}

} // namespace ara::ucm
