#include "kvs_log.h"

#include "ara/log/logger.h"
#include "ara/per/exceptions.h"
#include "configuration_helper/logger.h"

namespace ara::per::detail {

void log_error(const std::string& text) { configuration_helper::get_logger().LogError() << text; }
void log_warn(const std::string& text) { configuration_helper::get_logger().LogWarn() << text; }
void log_info(const std::string& text) { configuration_helper::get_logger().LogInfo() << text; }

std::string location(const char* file, int line, const char* function)
{
    return std::string(file) + " : " + std::to_string(line) + " : " + function;
}

void raise_logic_error(const std::string& text)
{
    log_warn(text);
    throw ExceptionLogicError(text);
}

} // namespace ara::per::detail
