#pragma once

#include <string>

namespace ara::ucm {

// The system's text for an error number.
std::string os_error_message(int error_number);
// os_error_message of errno as it is now.
std::string last_os_error_message();
// message + ": " + last_os_error_message().
std::string append_os_error(const std::string& message);

} // namespace ara::ucm
