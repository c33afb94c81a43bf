// pkgmand: the update manager daemon. It takes no options: its
// configuration is "//etc/adaptive/ara_UCM.json". Exit status 0 after
// SIGINT or SIGTERM, 78 for a configuration error, 70 for any other failure,
// 64 for an argument (-h or --help prints the usage and exits with 0).

#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "ara/log/logging.h"
#include "daemon/installer_configuration.h"
#include "daemon/termination.h"
#include "daemon/update_daemon.h"
#include "oz/com/reachability/daemon_reachability.h"
#include "oz/com/runtime/component_singleton.h"

namespace {

constexpr int exit_config = 78;
constexpr int exit_software = 70;
constexpr int exit_usage = 64;

const std::string configuration_file = "//etc/adaptive/ara_UCM.json";
const std::string public_key_file = "//etc/adaptive/public.pem";

// The service thread: false when it ended by a failure.
bool serve(ara::ucm::daemon::Update_daemon& daemon)
{
    try {
        daemon.run();
        return true;
    } catch (const std::exception& error) {
        ara::log::LogFatal() << "received exception: '" << error.what() << "'. Service thread terminated.";
    } catch (...) {
        ara::log::LogFatal() << "Got unexpected exception in the service thread";
    }
    return false;
}

int run()
{
    ara::ucm::daemon::block_termination_signals();
    ara::log::InitLogging("UCM", "ara::ucm daemon", ara::log::LogLevel::kVerbose, ara::log::LogMode::kRemote, "");
    // The runtime ends the process when its registry cannot be reached; a
    // user who started the daemon by hand learns why instead.
    if (const auto reason = oz::com::reachability::registry_unreachable(""); !reason.empty()) {
        ara::log::LogFatal() << reason;
        std::fprintf(stderr, "pkgmand: %s\n", reason.c_str());
        return exit_software;
    }
    const oz::com::runtime::Component_singleton runtime(false, "");
    ara::log::LogDebug() << "ARA UCM service daemon started";
    auto configuration =
        std::make_shared<ara::ucm::Installer_configuration>(configuration_file, public_key_file, "/");
    bool served = false;
    {
        ara::ucm::daemon::Update_daemon daemon(configuration);
        std::thread service_thread([&] { served = serve(daemon); });
        // The daemon's whole life: the service thread ends once a stop
        // signal came and the service is withdrawn.
        service_thread.join();
        ara::log::LogDebug() << "ARA UCM service daemon shutting down";
    }
    configuration.reset();
    // A service thread that failed leaves a daemon that never served.
    return served ? 0 : exit_software;
}

void print_usage(std::FILE* stream)
{
    std::fprintf(stream,
                 "Usage: pkgmand\n"
                 "The update manager daemon takes no arguments. Its configuration is %s,\n"
                 "its public key %s.\n",
                 configuration_file.c_str(), public_key_file.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    // Nothing on the command line changes the daemon: an argument is a
    // user's mistake, said before anything starts.
    if (argc > 1) {
        const std::string argument = argv[1];
        if (argument == "-h" || argument == "--help") {
            print_usage(stdout);
            return 0;
        }
        std::fprintf(stderr, "pkgmand: unexpected argument '%s'\n", argv[1]);
        print_usage(stderr);
        return exit_usage;
    }
    try {
        return run();
    } catch (const std::invalid_argument& error) {
        ara::log::LogFatal() << error.what();
        ara::log::LogFatal() << "Failed to load UCM configuration file. Exiting...";
        return exit_config;
    } catch (const std::exception& error) {
        ara::log::LogFatal() << "Exception in UCM service:" << error.what();
        return exit_software;
    } catch (...) {
        ara::log::LogFatal() << "Unexpected error occurred";
        return exit_software;
    }
}
