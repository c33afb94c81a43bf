// sfw-host: an example host process of the service framework. It loads the
// service registry by path, registers its functions first, starts the
// registry, tells it the discovery interface (host event 504) and serves it
// until SIGTERM or SIGINT, then stops it.
//
//   sfw-host --registry <libsfw_registry.so> --external-ip <IPv6 address>
//            [--sd-interface <name>] [--log-level <host level>] [--commands]
//            [--vbus <socket>]
//
// --sd-interface names the interface of the external address (found by the
// address when not given). --commands reads "start", "stop" and "quit" lines
// from standard input instead, and answers each with "host: start 1" and the
// like. --vbus connects to the vehicle-bus stand-in's UNIX socket after the
// start: the framework's IPC sends go there, and what the bus sends, and
// its state (available, unavailable when the stream ends), is raised on the
// framework's dispatcher. Every "host: " line on standard output is
// something the host saw.

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include "dispatcher_feed.h"
#include "host_callbacks.h"
#include "registry_library.h"
#include "vbus_link.h"

namespace {

struct Options {
    std::string registry;
    std::string external_ip;
    std::string sd_interface;
    long log_level = WeXa_Log_Level_Info;
    bool commands = false;
    std::string vbus_socket;
};

int usage(const char* why)
{
    std::fprintf(stderr,
                 "sfw-host: %s\nusage: sfw-host --registry <library> --external-ip <IPv6 address> "
                 "[--sd-interface <name>] [--log-level <0..224>] [--commands] [--vbus <socket>]\n",
                 why);
    return 2;
}

// The name of the interface that carries `address`; empty when none does.
std::string interface_of(const std::string& address)
{
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return {};
    }
    std::string name;
    for (const ifaddrs* entry = list; entry != nullptr && name.empty(); entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET6) {
            continue;
        }
        char text[NI_MAXHOST];
        if (::getnameinfo(entry->ifa_addr, sizeof(sockaddr_in6), text, sizeof(text), nullptr, 0, NI_NUMERICHOST) ==
                0 &&
            address == text) {
            name = entry->ifa_name;
        }
    }
    ::freeifaddrs(list);
    return name;
}

class Host {
public:
    Host(sfwhost::Registry_library& registry, const Options& options)
        : m_registry(registry), m_options(options), m_callbacks(registry, {options.external_ip})
    {
    }

    bool prepare()
    {
        WeXa_VersionInfo_t version{};
        if (m_registry.getVersion(&version) == 1) {
            sfwhost::say("registry version " + std::to_string(version.product) + "." +
                         std::to_string(version.platform) + std::to_string(version.variant) + "." +
                         std::to_string(version.serial) + " " + version.gitHash);
        }
        m_registry.setLogLevel(static_cast<WeXa_LOG_Levels_t>(m_options.log_level));
        // Before the start: the start asks for the address and reports to us.
        if (!m_callbacks.register_all() || !register_ipc()) {
            sfwhost::say("callbacks refused");
            return false;
        }
        sfwhost::say("callbacks registered");
        return true;
    }

    bool start()
    {
        const bool started = m_registry.start();
        sfwhost::say(std::string("start ") + (started ? "1" : "0"));
        if (started) {
            announce_interface();
            if (!connect_vbus()) {
                stop();
                return false;
            }
        }
        return started;
    }

    bool stop()
    {
        // The bus goes first, so that the services hear it unavailable.
        if (m_vbus) {
            {
                std::lock_guard<std::mutex> lock(m_link.mutex);
                m_link.current = nullptr;
            }
            m_vbus->stop();
            m_vbus.reset();
        }
        const bool stopped = m_registry.stop();
        sfwhost::say(std::string("stop ") + (stopped ? "1" : "0"));
        return stopped;
    }

private:
    // The framework's IPC sends go to the bus link of the current start
    // (refused while there is none or it is not connected).
    bool register_ipc()
    {
        if (m_options.vbus_socket.empty()) {
            return true;
        }
        const void* link = &m_link;
        return m_registry.registerCallback(link, IPC_AcquireMessageBuffer_Callback_ID,
                                           reinterpret_cast<const void*>(&Host::acquire_buffer)) == None &&
               m_registry.registerCallback(link, IPC_SendMessage_Callback_ID,
                                           reinterpret_cast<const void*>(&Host::send_message)) == None;
    }

    // Each start has a link of its own; a stop ends it.
    bool connect_vbus()
    {
        if (m_options.vbus_socket.empty()) {
            return true;
        }
        sfwhost::Vbus_link::Settings settings;
        settings.socket_path = m_options.vbus_socket;
        auto link = std::make_unique<sfwhost::Vbus_link>(settings, m_feed);
        std::string why;
        if (!link->start(why)) {
            sfwhost::say("vbus: " + why);
            return false;
        }
        {
            std::lock_guard<std::mutex> lock(m_link.mutex);
            m_link.current = link.get();
        }
        m_vbus = std::move(link);
        sfwhost::say("vbus connected " + m_options.vbus_socket);
        return true;
    }

    void announce_interface()
    {
        const std::string name =
            m_options.sd_interface.empty() ? interface_of(m_options.external_ip) : m_options.sd_interface;
        if (name.empty()) {
            sfwhost::say("no interface carries " + m_options.external_ip + "; event 504 not sent");
            return;
        }
        const WeXa_Ifc_ServiceDiscoveryInterface_t record{name.c_str(), m_options.external_ip.c_str()};
        m_registry.receiveEvent(AddServiceDiscoveryInterface, &record);
        sfwhost::say("event 504 sent " + name + " " + m_options.external_ip);
    }

    sfwhost::Registry_library& m_registry;
    const Options& m_options;
    sfwhost::Host_callbacks m_callbacks;
    // The host's IPC functions reach the link of the current start through
    // this record, which outlives every link.
    struct Current_link {
        std::mutex mutex;
        sfwhost::Vbus_link* current = nullptr;
    };

    static Wexa_IPC_Results_t acquire_buffer(const void* context, uint32_t minLength, uint8_t** messagePtr)
    {
        auto& link = *static_cast<Current_link*>(const_cast<void*>(context));
        std::lock_guard<std::mutex> lock(link.mutex);
        return sfwhost::Vbus_link::acquire_buffer(link.current, minLength, messagePtr);
    }

    static Wexa_IPC_Results_t send_message(const void* context, uint32_t targetAddress, uint32_t sourceAddress,
                                           uint32_t length, const uint8_t* message)
    {
        auto& link = *static_cast<Current_link*>(const_cast<void*>(context));
        std::lock_guard<std::mutex> lock(link.mutex);
        return sfwhost::Vbus_link::send_message(link.current, targetAddress, sourceAddress, length, message);
    }

    sfwhost::Dispatcher_feed m_feed;
    Current_link m_link;
    std::unique_ptr<sfwhost::Vbus_link> m_vbus;
};

bool parse(int argc, char** argv, Options& options, std::string& why)
{
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool has_value = i + 1 < argc;
        if (argument == "--commands") {
            options.commands = true;
        } else if (argument == "--registry" && has_value) {
            options.registry = argv[++i];
        } else if (argument == "--external-ip" && has_value) {
            options.external_ip = argv[++i];
        } else if (argument == "--vbus" && has_value) {
            options.vbus_socket = argv[++i];
        } else if (argument == "--sd-interface" && has_value) {
            options.sd_interface = argv[++i];
        } else if (argument == "--log-level" && has_value) {
            char* end = nullptr;
            options.log_level = std::strtol(argv[++i], &end, 10);
            if (end == nullptr || *end != '\0') {
                why = "--log-level takes a number";
                return false;
            }
        } else {
            why = "unknown or incomplete option " + argument;
            return false;
        }
    }
    if (options.registry.empty() || options.external_ip.empty()) {
        why = "--registry and --external-ip are required";
        return false;
    }
    return true;
}

int run_commands(Host& host)
{
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "start") {
            host.start();
        } else if (line == "stop") {
            host.stop();
        } else if (line == "quit") {
            break;
        } else if (!line.empty()) {
            sfwhost::say("unknown command " + line);
        }
    }
    return 0;
}

int run_until_signal(Host& host, const sigset_t& signals)
{
    if (!host.start()) {
        return 1;
    }
    int signal = 0;
    ::sigwait(&signals, &signal);
    sfwhost::say(std::string("signal ") + std::to_string(signal));
    return host.stop() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    std::string why;
    if (!parse(argc, argv, options, why)) {
        return usage(why.c_str());
    }
    // Blocked before any thread exists, so that every thread inherits the
    // mask and only sigwait takes the signals.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    if (!options.commands) {
        ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    }
    try {
        sfwhost::Registry_library registry(options.registry);
        Host host(registry, options);
        if (!host.prepare()) {
            return 1;
        }
        const int status = options.commands ? run_commands(host) : run_until_signal(host, signals);
        std::fflush(stdout);
        // The registry stays loaded; its threads are gone after the stop,
        // and its statics go with the process.
        std::_Exit(status);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sfw-host: %s\n", e.what());
        return 1;
    }
}
