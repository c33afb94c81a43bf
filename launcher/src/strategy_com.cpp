#include "strategy_com.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cstring>
#include <iostream>

#include "ara/log/logging.h"
#include "strategy_support.h"
#include "system_call_api.h"
#include "target_configuration.h"

namespace oz::plk::launcher {

namespace {

constexpr const char* daemon_path = "/usr/bin/svcbrokerd";
constexpr const char* registry_socket = "/var/run/adaptive/ara_Com/ara_com_sm";
constexpr const char* registry_notify_path = "/var/run/adaptive/ara_Com/com_management_daemon";
constexpr const char* gateway_prefix = "/var/run/adaptive/ara_Com/ara_com_gw_1_";
constexpr const char* instance = "svcbrokerd-1-container";
constexpr const char* library_directory = "/usr/lib/";
constexpr const char* manifest_directory = "/data/target/etc/adaptive/ara_COM/comManifest/";
constexpr const char* infotainment_directory = "/data/target/etc/adaptive/ara_COM/comManifests_HK/VLAN_INFOTAINMENT/";
constexpr const char* connect_directory = "/data/target/etc/adaptive/ara_COM/comManifests_HK/VLAN_CONNECT/";
constexpr const char* dummy_manifest = "/etc/adaptive/someip_dummy.json";
constexpr std::uint32_t registry_ready_timeout = 15;

// The first IPv6 address with scope id 0 on "netns0"; empty when none. False
// when the interfaces cannot be listed.
bool find_emulator_interface(std::string& address, std::string& interface_name)
{
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return false;
    }
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET6 ||
            std::strcmp(entry->ifa_name, "netns0") != 0) {
            continue;
        }
        const auto* ipv6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
        if (ipv6->sin6_scope_id != 0) {
            continue;
        }
        char text[INET6_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET6, &ipv6->sin6_addr, text, sizeof(text));
        address = text;
        interface_name = "netns0";
        break;
    }
    ::freeifaddrs(list);
    return true;
}

} // namespace

void Launcher_strategy_COM::add_log_arguments(Daemon_entry& entry)
{
    entry.arguments.insert(entry.arguments.end(), {"--log_mode", "remote", "--log_level", "info"});
}

void Launcher_strategy_COM::add_daemon_arguments(Daemon_entry& entry, Partition partition, const std::string& address,
                                                 const std::string& interface_name)
{
    entry.path = daemon_path;
    entry.arguments.insert(entry.arguments.end(),
                           {daemon_path, "-c", "255", "-i", address, "-n", interface_name, "-e", registry_socket});
    add_log_arguments(entry);
    if (partition == Partition::emulator) {
        return;
    }
    if (library_exists(library_directory, "libaccessctl.so.1")) {
        entry.arguments.insert(entry.arguments.end(), {"--iam_shared_lib", "/usr/lib/libaccessctl.so.1"});
    } else {
        std::cerr << "Not adding --iam_shared_lib!" << std::endl;
    }
    if (library_exists(library_directory, "libtlschan.so.1")) {
        entry.arguments.insert(entry.arguments.end(),
                               {"--tls_shared_lib", "/usr/lib/libtlschan.so.1", "--tls_manifest",
                                "/etc/adaptive/ara_COM/com_conf/tls_manager_customer_configuration.json"});
    } else {
        std::cerr << "Not adding --tls_shared_lib and --tls_manifest!" << std::endl;
    }
}

void Launcher_strategy_COM::add_manifest_files(Daemon_entry& entry, const std::string& directory, bool use_dummy)
{
    const auto matches = list_directory_suffix_matches(directory, ".json");
    if (!matches.paths.empty()) {
        ara::log::LogDebug() << "[LS_COM]: adding manifest files from " << directory;
        for (const auto& path : matches.paths) {
            ara::log::LogDebug() << "[LS_COM]: adding manifest file" << path;
            entry.arguments.insert(entry.arguments.end(), {"-m", path});
        }
    } else if (use_dummy) {
        ara::log::LogWarn() << "[LS_COM]: did not any manifest files from " << directory
                            << " and using dummy json file";
        entry.arguments.insert(entry.arguments.end(), {"-m", dummy_manifest});
    }
}

// The registry daemon.

Launcher_strategy_svcbrokerd::~Launcher_strategy_svcbrokerd()
{
    if (m_entry) {
        m_entry->handler.reset();
        ara::log::LogVerbose() << "[LS_COM_S]: Daemon destroyed";
    }
}

bool Launcher_strategy_svcbrokerd::prepare_system(System_call_api_interface* system_call)
{
    ara::log::LogDebug() << "Launcher_strategy_svcbrokerd prepare_system...";
    m_system_call = system_call;
    m_entry = std::make_unique<Daemon_entry>();
    if (system_call == nullptr) {
        return false;
    }
    m_entry->notify_path = registry_notify_path;
    m_entry->handler = std::make_unique<Daemon_handler>(m_entry->notify_path, system_call);
    if (!m_entry->handler->init_socket_for_notify()) {
        std::cerr << "[LS_COM_S]: init_socket_for_notify failed" << std::endl;
        return false;
    }
    return true;
}

bool Launcher_strategy_svcbrokerd::prepare(System_call_api_interface* system_call)
{
    const bool prepared = prepare_system(system_call);
    ara::log::LogDebug() << "Launcher_strategy_svcbrokerd prepare...";
    if (!prepared) {
        return false;
    }
    m_entry->path = daemon_path;
    m_entry->arguments = {daemon_path, "-d", "-e", registry_socket, "-g", gateway_prefix};
    add_log_arguments(*m_entry);
    m_entry->environment = child_environment(m_entry->notify_path, instance);
    return true;
}

bool Launcher_strategy_svcbrokerd::start()
{
    ara::log::LogDebug() << "Launcher_strategy_svcbrokerd start";
    ara::log::LogDebug() << "create process " << m_entry->path << " ";
    const pid_t pid = start_entry(*m_entry, m_system_call, m_entry->handler.get());
    ara::log::LogDebug() << "Start svcbrokerd PID= " << static_cast<std::int32_t>(pid);
    // Without a child nothing can report: no reason to wait.
    if (pid > 0 && m_entry->handler->get_ready_child(registry_ready_timeout)) {
        ara::log::LogDebug() << "[LS_COM_S]: svcbrokerd is ready";
        return true;
    }
    std::cerr << "[LS_COM_S]: svcbrokerd is not ready" << std::endl;
    return false;
}

void Launcher_strategy_svcbrokerd::stop()
{
    if (!m_entry) {
        return;
    }
    ara::log::LogDebug() << "Launcher_strategy_svcbrokerd: Terminating child with PID "
                         << static_cast<std::int32_t>(m_entry->process_id);
    stop_entries({m_entry.get()});
}

Daemon_handler_interface* Launcher_strategy_svcbrokerd::get_daemon_handler()
{
    return m_entry ? m_entry->handler.get() : nullptr;
}

// One bridge daemon.

Launcher_strategy_COM_simple::~Launcher_strategy_COM_simple()
{
    if (m_entry) {
        ara::log::LogVerbose() << "[LS_COM_S]: Daemon destroyed";
    }
}

bool Launcher_strategy_COM_simple::prepare_system(System_call_api_interface* system_call)
{
    ara::log::LogDebug() << "Launcher_strategy_COM_simple prepare_system...";
    m_system_call = system_call;
    m_entry = std::make_unique<Daemon_entry>();
    return system_call != nullptr;
}

bool Launcher_strategy_COM_simple::prepare(System_call_api_interface* system_call)
{
    if (!prepare_system(system_call)) {
        return false;
    }
    ara::log::LogDebug() << "Launcher_strategy_COM_simple prepare...";
    switch (m_partition) {
    case Partition::adaptive:
        m_address = target::adaptive_address;
        m_interface_name = "eth0.3";
        break;
    case Partition::java:
        m_address = target::java_address;
        m_interface_name = "eth0.4";
        break;
    case Partition::emulator:
        if (!find_emulator_interface(m_address, m_interface_name)) {
            std::cerr << "Cannot get network interface of qemu." << std::endl;
            return false;
        }
        break;
    default:
        std::cerr << "Unknown partition. Terminating." << std::endl;
        return false;
    }
    add_daemon_arguments(*m_entry, m_partition, m_address, m_interface_name);
    add_manifest_files(*m_entry, manifest_directory, true);
    // The bridge reports no readiness: no notify socket.
    m_entry->environment = child_environment("", instance);
    return true;
}

bool Launcher_strategy_COM_simple::start()
{
    ara::log::LogDebug() << "Launcher_strategy_COM_simple start";
    if (m_address.empty()) {
        ara::log::LogDebug() << "no ip addresses";
        return false;
    }
    ara::log::LogDebug() << "create process " << m_entry->path << " ";
    const pid_t pid = start_entry(*m_entry, m_system_call, nullptr);
    ara::log::LogDebug() << "Start svcbrokerd PID= " << static_cast<std::int32_t>(pid);
    return pid > 0;
}

void Launcher_strategy_COM_simple::stop()
{
    if (!m_entry) {
        return;
    }
    ara::log::LogDebug() << "Launcher_strategy_COM_simple: Terminating child with PID "
                         << static_cast<std::int32_t>(m_entry->process_id);
    stop_entries({m_entry.get()});
}

Daemon_handler_interface* Launcher_strategy_COM_simple::get_daemon_handler()
{
    return m_entry ? m_entry->handler.get() : nullptr;
}

// Two bridge daemons on the housekeeping partition.

Launcher_strategy_COM_complex::~Launcher_strategy_COM_complex()
{
    ara::log::LogVerbose() << "[LS_COM_C]: destructor called";
}

bool Launcher_strategy_COM_complex::prepare(System_call_api_interface* system_call)
{
    ara::log::LogVerbose() << "[LS_COM_C]: preparing for COM daemon in HK VM";
    m_system_call = system_call;
    m_first = std::make_unique<Daemon_entry>();
    m_second = std::make_unique<Daemon_entry>();
    add_daemon_arguments(*m_first, Partition::housekeeping, target::housekeeping_first_address, "eth0.3");
    add_manifest_files(*m_first, infotainment_directory, true);
    add_daemon_arguments(*m_second, Partition::housekeeping, target::housekeeping_second_address, "eth0.4");
    add_manifest_files(*m_second, connect_directory, true);
    m_first->environment = child_environment("", instance);
    m_second->environment = child_environment("", instance);
    ara::log::LogVerbose() << "[LS_COM_C]: COM daemon preparation done for HK VM";
    return true;
}

bool Launcher_strategy_COM_complex::start()
{
    if (!m_first || !m_second) {
        ara::log::LogError() << "[LS_COM_C]: daemon_handler is empty. Please prepare the strategy";
        return false;
    }
    if (start_entry(*m_first, m_system_call, nullptr) <= 0) {
        std::cerr << "[LS_COM_C]: svcbrokerd_vlan0 cannot fork" << std::endl;
        return false;
    }
    if (start_entry(*m_second, m_system_call, nullptr) <= 0) {
        std::cerr << "[LS_COM_C]: SOME/IP daemon vlan0/1 can't be started" << std::endl;
        return false;
    }
    return true;
}

void Launcher_strategy_COM_complex::stop()
{
    ara::log::LogDebug() << "[LS_COM_C]: Stopping svcbrokerd";
    stop_entries({m_first.get(), m_second.get()});
    ara::log::LogDebug() << "[LS_COM_C]: All svcbrokerd are stopped";
}

Daemon_handler_interface* Launcher_strategy_COM_complex::get_daemon_handler()
{
    return m_first ? m_first->handler.get() : nullptr;
}

} // namespace oz::plk::launcher
