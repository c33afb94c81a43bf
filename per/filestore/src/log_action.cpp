/*
 * Builds the complete line as one string and passes it to the shared logger in a single info
 * message.
 */
#include "log_action.h"

#include "ara/log/logger.h"
#include "configuration_helper/logger.h"

namespace ara::per {

void log_action(const std::string& component, const std::string& name, const std::string& operation,
                const std::string& argument)
{
    configuration_helper::get_logger().LogInfo() << component + "(" + name + ")." + operation + "(" + argument + ")";
}

} // namespace ara::per
