// healthd: supervises applications, carries out recovery actions and feeds
// the hardware watchdog while supervision runs.

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "ara/phm/ipc/socket_handler.h"
#include "ara/phm/ipc/socket_paths.h"
#include "ara/phm/phm_logger.h"
#include "builders.h"
#include "callback_server.h"
#include "config.h"
#include "health_manager.h"
#include "main_loop.h"
#include "watchdog.h"

#ifndef HEALTHD_BUILD_TYPE
#define HEALTHD_BUILD_TYPE "Release"
#endif

namespace {

constexpr const char* this_file = "dur_EduruzAro/impl/src/main";

// Asked for by a user at a shell; the launcher never passes it. The file
// name after -m is no option, whatever it looks like.
bool help_requested(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "-h" || argument == "--help") {
            return true;
        }
        if (argument == "-m" || argument == "--manifest") {
            ++i;
        }
    }
    return false;
}

void print_usage(bool not_release)
{
    std::printf("Usage: healthd [OPTION]...\n"
                "  -a, --autostart          treat every application as running from the start\n"
                "  -d, --dummy_watchdog     open no watchdog device\n"
                "  -e, --dummy_em           do not connect to the execution manager\n"
                "  -m, --manifest FILE      configuration file (default %s)\n"
                "%s"
                "  -h, --help               this text\n",
                ara::phm::default_configuration_file.c_str(),
                not_release ? "  -w, --log_watchdog       log every watchdog refresh\n" : "");
}

// The health socket is for root, healthd's user and the socket group only.
void restrict_socket(const std::string& path, gid_t group)
{
    if (::chown(path.c_str(), static_cast<uid_t>(-1), group) == -1 || ::chmod(path.c_str(), 0660) == -1) {
        throw std::system_error(errno, std::system_category(), "Unable to restrict '" + path + "'");
    }
}

int run(const ara::phm::Command_line& command_line)
{
    using namespace ara::phm;
    Configuration configuration;
    initialize_config(command_line.configuration_file, configuration.cycle_length_ms, configuration.watchdog_device,
                      configuration.watchdog_interval_ms, configuration.manifest_path,
                      configuration.em_connection_timeout_ms, configuration.socket_group);
    const gid_t group =
        configuration.socket_group < 0 ? ::getegid() : static_cast<gid_t>(configuration.socket_group);

    // From here on SIGTERM ends healthd at once, and takes its socket files
    // with it: registered before they are made, so none outlives it.
    install_signal_dispositions();
    std::vector<int> sockets;
    Message_queue received;
    Message_queue replies;
    Directory_reader directory(configuration.manifest_path);
    // The run folder is not kept across boots: made here when missing.
    std::error_code folder_error;
    std::filesystem::create_directories(ipc::socket_directory, folder_error);
    if (folder_error) {
        throw std::system_error(folder_error, "Unable to create the socket folder '" + ipc::socket_directory + "'");
    }
    const std::string health_socket = ipc::socket_directory + ipc::health_socket_name;
    const std::string callback_socket = ipc::socket_directory + ipc::callback_socket_name;
    remove_at_signal_end(health_socket);
    remove_at_signal_end(callback_socket);
    auto socket_handler =
        std::make_unique<ipc::Socket_handler>(std::make_unique<ipc::Socket_wrapper>(), health_socket, true);
    restrict_socket(health_socket, group);
    std::atomic<bool> watchdog_reset{false};
    Health_manager manager(directory, std::move(socket_handler), watchdog_reset, command_line.autostart,
                           builder::build_application, Peer_policy{group});
    auto callback_server = std::make_shared<Phm_callback_server>(callback_socket, static_cast<int>(group));
    manager.set_callback_server(callback_server);

    const std::vector<std::function<void()>> tasks{
        [&] { manager.accept_connections(sockets); },
        [&] { manager.receive_messages(sockets, received); },
        [&] { manager.handle_messages(received, replies); },
        [&] { manager.send_replies(replies); },
        [&] { manager.update_instance_state(); },
        [&] { manager.evaluate_applications(); },
        [server = callback_server] {
            if (server) {
                server->run_nonblocking();
            }
        }};

    std::unique_ptr<watchdog::Watchdog_interface> device;
    if (command_line.dummy_watchdog) {
        device = std::make_unique<watchdog::Watchdog_placeholder>();
    } else {
        // Opening the device arms it, and healthd never disarms it: said
        // once where a user at a shell sees it, before it happens.
        const std::string when =
            command_line.dummy_execution_manager
                ? std::string("it ends")
                : "it ends, or finds no execution manager in " +
                      std::to_string(configuration.em_connection_timeout_ms) + " ms";
        const std::string warning = "Arming the watchdog " + configuration.watchdog_device +
                                    ": the machine resets once healthd stops refreshing it (" + when +
                                    "). Option -d runs without it.";
        std::fprintf(stderr, "healthd: %s\n", warning.c_str());
        phm_logger().log(LogLevel::kWarning, this_file, __LINE__, warning);
        device = std::make_unique<watchdog::Kernel_watchdog>(configuration.watchdog_device, nullptr);
    }
    auto handler = std::make_unique<watchdog::Watchdog_handler>(std::move(device), configuration.watchdog_interval_ms,
                                                                command_line.log_watchdog);
    if (command_line.dummy_execution_manager) {
        manager.set_execution_manager(std::make_unique<ara::exec::Execution_manager_placeholder>());
    }
    const std::function<bool()> never_stop = [] { return false; };
    run_health_manager_main_loop(manager, tasks, never_stop, configuration.cycle_length_ms, watchdog_reset,
                                 std::move(handler), configuration.em_connection_timeout_ms);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    using namespace ara::phm;
    Command_line command_line;
    const bool not_release = std::string(HEALTHD_BUILD_TYPE) != "Release";
    if (help_requested(argc, argv)) {
        print_usage(not_release);
        return 0;
    }
    if (!parse_command_line(argc, argv, command_line.configuration_file, not_release, command_line.log_watchdog,
                            command_line.autostart, command_line.dummy_watchdog,
                            command_line.dummy_execution_manager)) {
        phm_logger().initialise_logger("healthd", true, LogLevel::kFatal, ara::log::LogMode{1});
        phm_logger().log(LogLevel::kFatal, this_file, __LINE__, "Incorrect parameters were passed to health manager.");
        return -1;
    }
    try {
        return run(command_line);
    } catch (const std::system_error& error) {
        phm_logger().log(LogLevel::kFatal, this_file, __LINE__,
                         "A system error occurred while running health manager: ", error.what());
        return -2;
    } catch (const std::exception& error) {
        phm_logger().log(LogLevel::kFatal, this_file, __LINE__, "An exception was thrown while running health manager: ",
                         error.what());
        return -3;
    } catch (...) {
        phm_logger().log(LogLevel::kFatal, this_file, __LINE__,
                         "An unknown exception was thrown while running health manager.");
        return -4;
    }
}
