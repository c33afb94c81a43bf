// sfw-host: an example host process of the service framework. It loads the
// service registry by path, registers its functions first, starts the
// registry, tells it the discovery interface (host event 504) and serves it
// until SIGTERM or SIGINT, then stops it.
//
//   sfw-host --registry <libsfw_registry.so> --external-ip <IPv6 address>
//            [--sd-interface <name>] [--log-level <host level>] [--commands]
//
// --sd-interface names the interface of the external address (found by the
// address when not given). --commands reads "start", "stop" and "quit" lines
// from standard input instead, and answers each with "host: start 1" and the
// like. Every "host: " line on standard output is something the host saw.

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "host_callbacks.h"
#include "registry_library.h"

namespace {

struct Options {
    std::string registry;
    std::string external_ip;
    std::string sd_interface;
    long log_level = WeXa_Log_Level_Info;
    bool commands = false;
};

int usage(const char* why)
{
    std::fprintf(stderr,
                 "sfw-host: %s\nusage: sfw-host --registry <library> --external-ip <IPv6 address> "
                 "[--sd-interface <name>] [--log-level <0..224>] [--commands]\n",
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
        if (!m_callbacks.register_all()) {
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
        }
        return started;
    }

    bool stop()
    {
        const bool stopped = m_registry.stop();
        sfwhost::say(std::string("stop ") + (stopped ? "1" : "0"));
        return stopped;
    }

private:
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
