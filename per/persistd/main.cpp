#include <cstdio>
#include <exception>
#include <string>
#include <system_error>

#include "ara/log/logger.h"
#include "configuration_helper/logger.h"
#include "exit_bound.h"
#include "run_daemon.h"

namespace {

constexpr const char* usage = "Usage: persistd [--config FILE]\n"
                              "  --config FILE  configuration file (default /etc/adaptive/ara_PM.json)\n";

} // namespace

int main(int argc, char** argv)
{
    // Said to a user at a shell before anything starts; the unit passes at
    // most --config FILE.
    if (argc > 1) {
        const std::string first = argv[1];
        if (first == "-h" || first == "--help") {
            std::fputs(usage, stdout);
            return 0;
        }
        if (first != "--config" || argc != 3) {
            std::fprintf(stderr, "persistd: unexpected arguments (first: '%s')\n%s", argv[1], usage);
            return 64;
        }
    }
    // Whatever escapes does not end the daemon in order.
    int code = persistency::exit_software;
    try {
        configuration_helper::initialize_logging("PER", "ara::pm daemon", ara::log::LogLevel::kVerbose,
                                                 static_cast<ara::log::LogMode>(5));
        code = persistency::run_daemon(argc, argv);
    } catch (const std::system_error& error) {
        configuration_helper::get_logger().LogFatal() << "PM daemon service failed: " << error.what();
    } catch (...) {
        configuration_helper::get_logger().LogFatal() << "PM daemon service failed: unknown";
    }
    // The stop is done; the libraries' teardowns at exit get a bound.
    persistency::exit_within(code, persistency::exit_handlers_limit);
}
