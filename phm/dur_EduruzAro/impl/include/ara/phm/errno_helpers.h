#pragma once

// Wording of operating-system errors for log messages and exception texts.

#include <string>

namespace ara::phm {

std::string errno_to_string(int error_number);
int get_errno_int();
std::string get_errno_string();
void reset_errno();

namespace implementation {

// XSI strerror_r: 0 on success, the text is in the buffer.
std::string errno_to_string_impl(int error_number, int (*convert)(int, char*, std::size_t));
// GNU strerror_r: the text at the returned pointer, which need not be the buffer.
std::string errno_to_string_impl(int error_number, char* (*convert)(int, char*, std::size_t));
std::string errno_to_string_fallback(int error_number);

} // namespace implementation

} // namespace ara::phm
