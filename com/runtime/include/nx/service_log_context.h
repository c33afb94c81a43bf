#pragma once

#include <string>

namespace nx::service_log_context {

// Log context id of a service instance: three characters from a hash of the
// service text, followed by the first character of the instance text (if any).
std::string get_context_id(const std::string& service, const std::string& instance);

} // namespace nx::service_log_context
