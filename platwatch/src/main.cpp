// platwatchd: checks platform services at fixed intervals and reacts when
// one stops answering.
//
//   platwatchd [-h | --help] [configuration file]
//
// Without a readable configuration it runs with none and only waits for
// SIGTERM or SIGINT. It reports to the execution manager under the name in
// APP_INSTANCE_ID, which its launcher sets; without it, it does not start.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <sstream>
#include <string>

#include "config.h"
#include "environment.h"
#include "log.h"
#include "observable_factory.h"
#include "oz/com/reachability/daemon_reachability.h"
#include "oz/com/runtime/component_singleton.h"
#include "reaction_handler.h"
#include "state_manager.h"
#include "system_call.h"

namespace {

constexpr const char* application_id = "PLW";
constexpr const char* component_name = "platwatchd";
constexpr const char* default_reset_program = "/bin/RebootKick";
constexpr const char* default_configuration = "\n{\n}\n";

std::atomic<bool> stop_flag{false};

void request_termination() { stop_flag.store(true); }
bool termination_requested() { return stop_flag.load(); }

// Tests move the reset program out of /bin; the unit never sets this.
std::string reset_program_path()
{
    const char* moved = std::getenv("PLATWATCH_RESET_PROGRAM");
    return moved != nullptr && *moved != '\0' ? moved : default_reset_program;
}

std::shared_ptr<platwatch::ConfigHandlerBase>
load_configuration(const std::string& path, const std::shared_ptr<platwatch::SystemCallAPI>& system_call)
{
    using platwatch::log_error;
    using platwatch::TimeDrivenConfigHandler;
    const auto reset_program = reset_program_path();
    try {
        return TimeDrivenConfigHandler::from_file(path, reset_program, system_call);
    } catch (const std::exception& error) {
        log_error() << "Unable to read and parse the config file! Please make sure the path to the json file is "
                       "correct.";
        log_error() << "Errormessage of exception: " << error.what();
        log_error() << "Using default configuration.";
    } catch (...) {
        log_error() << "Unknown exception while trying to create configurationhandler and parsing file " << path;
    }
    std::istringstream fallback(default_configuration);
    return TimeDrivenConfigHandler::from_stream(fallback, reset_program, system_call);
}

void print_usage(std::FILE* stream)
{
    std::fprintf(stream,
                 "Usage: platwatchd [CONFIGURATION_FILE]\n"
                 "Checks platform services at fixed intervals and reacts when one stops answering.\n"
                 "Without a readable configuration file it monitors nothing and waits for SIGTERM or SIGINT.\n"
                 "Environment: APP_INSTANCE_ID (required) the instance name it reports to the execution manager\n"
                 "under; NX_ARASVCBROKERD the communication daemon's socket, when not at its default path.\n");
}

// The exit status when the monitor must not start: 0 after the usage asked
// for, else a command line or an environment it cannot run with.
std::optional<int> refused_invocation(int argc, char** argv)
{
    if (argc > 1) {
        const std::string first = argv[1];
        if (first == "-h" || first == "--help") {
            print_usage(stdout);
            return 0;
        }
        if (first.size() > 1 && first.front() == '-') {
            std::fprintf(stderr, "platwatchd: unknown option '%s'\n", argv[1]);
            print_usage(stderr);
            return 2;
        }
    }
    if (std::getenv("APP_INSTANCE_ID") == nullptr) {
        std::fprintf(stderr,
                     "platwatchd: APP_INSTANCE_ID is not set (the instance name under which the execution "
                     "manager knows this process)\n");
        return 1;
    }
    return std::nullopt;
}

int run(int argc, char** argv)
{
    using namespace platwatch;
    // First of all: a signal during start-up only marks the stop, which the
    // loop honours once monitoring runs, instead of ending the process
    // before it reported that it is terminating.
    auto system_call = system_call_api();
    system_call->register_sigint_handler(&request_termination);
    system_call->register_sigterm_handler(&request_termination);

    // The runtime's default endpoint, or the registry socket named by
    // NX_ARASVCBROKERD (the singleton itself does not look at the variable).
    // The runtime ends the process when its registry cannot be reached; a
    // user who started the monitor by hand learns why instead.
    const auto endpoint = oz::com::reachability::registry_endpoint_from_environment();
    if (const auto reason = oz::com::reachability::registry_unreachable(endpoint); !reason.empty()) {
        log_fatal() << reason;
        std::fprintf(stderr, "platwatchd: %s\n", reason.c_str());
        return 1;
    }
    oz::com::runtime::Component_singleton runtime(false, endpoint);
    auto environment =
        AdaptiveEnvironment::create(application_id, component_name, &make_state_reporter, &make_watchdog);

    const std::string path = argc > 1 ? argv[1] : "";
    use_service_observables();
    auto configuration = load_configuration(path, system_call);

    auto reaction_handler = ReactionHandlerImpl::create(configuration);
    auto state_manager = StateManagerARA::create(component_name);
    state_manager->add_fast_shutdown_listener(reaction_handler);

    log_info() << "Start monitoring...";
    reaction_handler->start_monitoring_unless_shutting_down();
    log_info() << "Started monitoring.";

    for (;;) {
        system_call->dispatch_signals();
        if (termination_requested()) {
            break;
        }
        sleep_ms(500);
    }

    // The handler stops listening before it stops monitoring: removing it
    // waits for a fast-shutdown notice under way, and a "kOn" that came
    // after the stop would start the observables again.
    state_manager->remove_fast_shutdown_listener(reaction_handler);
    log_info() << "Stop monitoring...";
    reaction_handler->stop_monitoring();
    log_info() << "Stopped monitoring.";

    state_manager.reset();
    reaction_handler.reset();
    system_call->unregister_sigterm_handler(nullptr);
    system_call->unregister_sigint_handler(nullptr);
    configuration.reset();
    environment.reset();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (const auto status = refused_invocation(argc, argv)) {
        return *status;
    }
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        platwatch::log_fatal() << "platwatchd: " << error.what();
        std::fprintf(stderr, "platwatchd: %s\n", error.what());
    } catch (...) {
        platwatch::log_fatal() << "platwatchd: unknown exception";
        std::fprintf(stderr, "platwatchd: unknown exception\n");
    }
    return 1;
}
