/*
 * Turns errno values into text. Overload resolution on the converter's function type picks the
 * handling that fits the platform's strerror_r: a status with the text in the buffer, or a pointer
 * to the text. Both fall back to a fixed sentence with the number when conversion fails.
 */
#include "ara/phm/errno_helpers.h"

#include <cerrno>
#include <cstring>
#include <locale>
#include <sstream>
#include <vector>

namespace ara::phm {

namespace implementation {

namespace {
constexpr std::size_t buffer_size = 256;
}

std::string errno_to_string_impl(int error_number, int (*convert)(int, char*, std::size_t))
{
    std::vector<char> buffer(buffer_size, '\0');
    if (convert(error_number, buffer.data(), buffer.size()) != 0) {
        return errno_to_string_fallback(error_number);
    }
    // Ends the text even if the converter filled all 256 bytes, since the construction below reads
    // up to the first null.
    buffer.back() = '\0';
    return std::string(buffer.data());
}

std::string errno_to_string_impl(int error_number, char* (*convert)(int, char*, std::size_t))
{
    std::vector<char> buffer(buffer_size, '\0');
    const char* text = convert(error_number, buffer.data(), buffer.size());
    if (text == nullptr) {
        return errno_to_string_fallback(error_number);
    }
    return std::string(text);
}

std::string errno_to_string_fallback(int error_number)
{
    std::ostringstream text;
    // A global locale with digit grouping could otherwise print 1234 as 1,234.
    text.imbue(std::locale::classic());
    text << "Error " << error_number << " (errno string conversion failed).";
    return text.str();
}

} // namespace implementation

std::string errno_to_string(int error_number)
{
    // glibc in C++ mode declares the GNU variant.
    return implementation::errno_to_string_impl(error_number, &::strerror_r);
}

int get_errno_int() { return errno; }

std::string get_errno_string() { return errno_to_string(get_errno_int()); }

void reset_errno() { errno = 0; }

} // namespace ara::phm
