/*
 * Carries the command line into the shared settings and then brings the process up step by step,
 * giving up at the first step that fails. run() fills settings(); start() reads them to set up
 * logging and calls access_configuration(), which makes the communication runtime before the
 * controller is initialised from the configuration stream. Only then is the controller started and
 * readiness reported. The factory and the controller are held by reference and must outlive this
 * object, whose destructor still resets the controller.
 */
#include "daemon.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include "controller.h"
#include "factory.h"
#include "log.h"
#include "oz/com/reachability/daemon_reachability.h"
#include "oz/com/runtime/component_singleton.h"
#include "oz/plk/startup/startup.h"

namespace oz::udpnm {

NmDaemon::NmDaemon(NmFactory& factory, NmMainController& controller) : m_factory(factory), m_controller(controller) {}

NmDaemon::~NmDaemon()
{
    // The services are skeletons of the runtime: they go before it.
    m_controller.reset();
    m_communication_runtime.reset();
}

int NmDaemon::run(NmStartupOptions& options, std::list<std::string>& arguments)
{
    const std::uint8_t parsed = parse_command_line(options, arguments);
    // A non-zero result ends the run here, before the options are copied into the settings.
    if (parsed != 0)
        return parsed;
    auto& s = settings();
    const auto given = [&](NmOption option) { return options.values[option].state != options.not_given; };
    s.log_to_stdout = given(option_logstd);
    // This switch and the next two are negative: giving one turns its feature off, so a plain
    // start has all three on.
    s.dlt_enabled = !given(option_nodlt);
    s.com_enabled = !given(option_nocom);
    s.em_enabled = !given(option_noem);
    // Without the option the level is 4, which lets log_info (4) through to the echo and holds
    // back log_debug (5).
    s.log_level = given(option_log_levels) ? log_level_of(options.values[option_log_levels].value) : 4;
    s.request_mask = options.values[option_request].value;
    // An empty value keeps the path already in the settings.
    if (!options.values[option_config].value.empty())
        s.config_path = options.values[option_config].value;
    options.values.clear();
    return start() ? 0 : 1;
}

// A failed step or a std::exception ends in a fatal message and false; an exception of another
// type passes on to the caller.
bool NmDaemon::start()
{
    if (settings().dlt_enabled.load())
        init_logging(settings().log_level.load());
    log_info("Starting UDPNM daemon...");
    try {
        if (!access_configuration()) {
            log_fatal("Failed to initialize UDPNM");
            return false;
        }
        if (!m_controller.start()) {
            log_fatal("Failed to start UDPNM");
            return false;
        }
        log_info("UDPNM daemon started with success");
        if (settings().em_enabled.load()) {
            log_info("Reporting ready state to Execution manager...");
            oz::plk::startup::report_ready();
            log_info("Ready state reported to Execution Manager");
        }
        log_info("UDPNM daemon is in running state");
        return true;
    } catch (const std::exception& error) {
        log_fatal("UDPNM encountered a runtime error: ", error.what());
        log_fatal("UDPNM daemon stopped due to a critical error");
        return false;
    }
}

// The runtime has to come first, because the factory handed to the controller makes service
// objects when com_enabled is set.
bool NmDaemon::access_configuration()
{
    if (settings().com_enabled.load()) {
        log_info("Initializing ara COM Runtime ...");
        // A runtime that already exists is kept, so calling this again does not make a second one.
        if (!m_communication_runtime) {
            // The runtime's singleton takes an empty endpoint as its built-in
            // default path and does not look at NX_ARASVCBROKERD itself, so
            // the variable is turned into the endpoint here. The runtime ends
            // the process when its registry cannot be reached; a user who
            // started the daemon by hand learns why instead.
            const auto endpoint = oz::com::reachability::registry_endpoint_from_environment();
            if (const auto reason = oz::com::reachability::registry_unreachable(endpoint); !reason.empty()) {
                log_fatal(reason);
                std::fprintf(stderr, "netmgmtd: %s\n", reason.c_str());
                return false;
            }
            m_communication_runtime = std::make_unique<oz::com::runtime::Component_singleton>(false, endpoint);
        }
        log_info("ara COM Runtime initialized");
    }
    log_info("Accessing UDPNM configuration ...");
    const std::string& path = settings().config_path;
    auto stream = m_factory.create_config_stream(path);
    if (!stream) {
        log_fatal("Could not allocate stream for accessing UDPNM configuration: ", path);
        return false;
    }
    // A file that cannot be opened still yields a stream object, with its fail bit set, so the
    // null test above would not notice it.
    if (!stream->good()) {
        log_fatal("Could not access UDPNM configuration: ", path);
        return false;
    }
    return m_controller.initialize(m_factory, NmConfigReader{}, *stream);
}

void NmDaemon::stop()
{
    log_info("Stopping UDPNM daemon...");
    m_controller.stop();
    log_info("UDPNM daemon stopped with success");
}

} // namespace oz::udpnm
