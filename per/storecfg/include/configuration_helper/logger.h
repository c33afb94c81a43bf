#pragma once

#include <string>

#include "ara/log/common.h"

namespace ara::log {
class Logger;
}

namespace configuration_helper {

// The persistency logger (context "PM"), shared by every persistency
// component of the process.
ara::log::Logger& get_logger();

void initialize_logging(const std::string& application_id, const std::string& description, ara::log::LogLevel level,
                        ara::log::LogMode mode);

} // namespace configuration_helper
