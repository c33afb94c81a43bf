/*
 * Gives its callers one shared logger and hands the logging set-up on to ara::log.
 */
#include "configuration_helper/logger.h"

#include "ara/log/logging.h"

namespace configuration_helper {

ara::log::Logger& get_logger()
{
    // Created by the first call; C++ makes this initialisation safe between threads.
    static ara::log::Logger& logger =
        ara::log::CreateLogger("PM", "Messages of persistency client libraries and persistency daemon");
    return logger;
}

void initialize_logging(const std::string& application_id, const std::string& description, ara::log::LogLevel level,
                        ara::log::LogMode mode)
{
    ara::log::InitLogging(application_id, description, level, mode, "");
}

} // namespace configuration_helper
