#pragma once

#include <string>

// Thin access to the persistency logger, so that sources need not pull in the
// log stream headers.
namespace ara::per::detail {

void log_error(const std::string& text);
void log_warn(const std::string& text);
void log_info(const std::string& text);

// Location prefix of error texts: "<file> : <line> : <function>".
std::string location(const char* file, int line, const char* function);

// Logs the text at warning level and throws ExceptionLogicError with it.
[[noreturn]] void raise_logic_error(const std::string& text);

} // namespace ara::per::detail

#define KVS_LOCATION(function) ::ara::per::detail::location(__FILE__, __LINE__, function)
