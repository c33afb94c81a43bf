#include <exception>
#include <system_error>

#include "ara/log/logger.h"
#include "configuration_helper/logger.h"
#include "run_daemon.h"

int main(int argc, char** argv)
{
    try {
        configuration_helper::initialize_logging("PER", "ara::pm daemon", ara::log::LogLevel::kVerbose,
                                                 static_cast<ara::log::LogMode>(5));
        return persistency::run_daemon(argc, argv);
    } catch (const std::system_error& error) {
        configuration_helper::get_logger().LogFatal() << "PM daemon service failed: " << error.what();
    } catch (...) {
        configuration_helper::get_logger().LogFatal() << "PM daemon service failed: unknown";
    }
    // Whatever escaped did not end the daemon in order.
    return persistency::exit_software;
}
