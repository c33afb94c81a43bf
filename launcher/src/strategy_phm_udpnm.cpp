#include "strategy_phm_udpnm.h"

#include <fcntl.h>

#include <iostream>
#include <string>

#include "ara/log/logging.h"
#include "strategy_support.h"
#include "system_call_api.h"

namespace oz::plk::launcher {

namespace {

constexpr const char* phm_path = "/usr/bin/healthd";
constexpr const char* phm_notify_path = "/var/run/adaptive/ara_PHM/phm_launch_daemon";
constexpr const char* phm_instance = "phm-daemon-container";
constexpr const char* watchdog_device = "/dev/watchdog";

constexpr const char* udpnm_path = "/usr/bin/netmgmtd";
constexpr const char* udpnm_directory = "/data/target/etc/adaptive/ara_UdpNm/";
constexpr const char* udpnm_notify_path = "/var/run/adaptive/ara_UdpNm/udpnm-daemon-1-container";
constexpr const char* udpnm_instance = "udpnm-daemon-1-container";

constexpr std::uint32_t ready_timeout = 3;

void log_command_line(const char* strategy, const Daemon_entry& entry, const char* what)
{
    ara::log::LogDebug() << strategy << " : run  PATH" << entry.path << "  ARGU: ";
    for (const auto& argument : entry.arguments) {
        ara::log::LogDebug() << strategy << " : " << argument;
    }
    ara::log::LogDebug() << what;
    ara::log::LogDebug() << std::string(78, '=');
}

} // namespace

// Health manager.

Launcher_strategy_PHM::~Launcher_strategy_PHM() { ara::log::LogDebug() << "Launcher_strategy_PHM :delete ..."; }

bool Launcher_strategy_PHM::prepare(System_call_api_interface* system_call)
{
    ara::log::LogDebug() << "Launcher_strategy_PHM :prepare...";
    m_system_call = system_call;
    m_entry = std::make_unique<Daemon_entry>();
    m_entry->path = phm_path;
    m_entry->arguments = {phm_path, "--autostart"};
    switch (m_partition) {
    case Partition::adaptive:
    case Partition::java:
    case Partition::housekeeping:
        if (const int fd = system_call->open(watchdog_device, O_RDWR); fd >= 0) {
            // Opening the kernel watchdog arms it on some drivers; the
            // "magic close" character disarms it again where supported.
            (void)!system_call->write(fd, "V", 1);
            system_call->close(fd);
            ara::log::LogInfo() << "real watchdog enabled!";
        } else {
            ara::log::LogWarn() << "dummy watchdog will be activated as no watchdog device is available!";
            m_entry->arguments.push_back("--dummy_watchdog");
        }
        break;
    case Partition::emulator:
        m_entry->arguments.push_back("--dummy_watchdog");
        break;
    default:
        std::cerr << "Launcher_strategy_PHM : no linux partition " << std::endl;
        break;
    }
    m_entry->notify_path = phm_notify_path;
    m_entry->handler = std::make_unique<Daemon_handler>(m_entry->notify_path, system_call);
    m_entry->environment = child_environment(m_entry->notify_path, phm_instance);
    return true;
}

bool Launcher_strategy_PHM::start()
{
    ara::log::LogDebug() << "Launcher_strategy_PHM : start...";
    log_command_line("Launcher_strategy_PHM", *m_entry, "run phm");
    m_entry->handler->init_socket_for_notify();
    if (start_entry(*m_entry, m_system_call, m_entry->handler.get()) <= 0) {
        std::cerr << "[LS_PHM]: phm_daemon can't be created" << std::endl;
        return false;
    }
    if (!m_entry->handler->get_ready_child(ready_timeout)) {
        std::cerr << "[LS_PHM]: phm_daemon is not ready" << std::endl;
        return false;
    }
    ara::log::LogInfo() << "[LS_PHM]: phm_daemon is started";
    return true;
}

void Launcher_strategy_PHM::stop()
{
    ara::log::LogDebug() << "stop PHM daemon ...";
    // Bounded like every other daemon: a health manager that hangs in its
    // stop must not keep the container from stopping.
    stop_entries({m_entry.get()});
}

Daemon_handler_interface* Launcher_strategy_PHM::get_daemon_handler()
{
    return m_entry ? m_entry->handler.get() : nullptr;
}

// Network management.

Launcher_strategy_UDPNM::~Launcher_strategy_UDPNM() { ara::log::LogDebug() << "Launcher_strategy_UDPNM :delete ..."; }

bool Launcher_strategy_UDPNM::prepare(System_call_api_interface* system_call)
{
    ara::log::LogDebug() << "Launcher_strategy_UDPNM :prepare...";
    m_system_call = system_call;
    m_entry = std::make_unique<Daemon_entry>();
    m_entry->path = udpnm_path;
    const bool configured = get_udpnmconfig_file(udpnm_directory);
    m_entry->notify_path = udpnm_notify_path;
    m_entry->handler = std::make_unique<Daemon_handler>(m_entry->notify_path, system_call);
    if (!m_entry->handler->init_socket_for_notify()) {
        std::cerr << "LauncherStrategyUDPNM : init_socket_for_notify failed" << std::endl;
        return false;
    }
    if (configured) {
        m_entry->environment = child_environment(m_entry->notify_path, udpnm_instance);
    }
    return configured;
}

bool Launcher_strategy_UDPNM::get_udpnmconfig_file(const std::string& directory)
{
    m_entry->arguments.push_back(udpnm_path);
    const std::string name = m_partition == Partition::adaptive ? "yrd_udpnm_telm1_sys01.json"
        : m_partition == Partition::java                        ? "yrd_udpnm_telm1_sys02.json"
                                                                : "yrd_udpnm.json";
    const auto matches = list_directory_matches(directory, name);
    if (!matches.opened) {
        std::cerr << "Launcher_strategy_UDPNM : directory " << directory << " doesn't exist " << std::endl;
        std::cerr << "Launcher_strategy_UDPNM : config file= " << directory << " is NOT available" << std::endl;
        return false;
    }
    if (matches.paths.empty()) {
        std::cerr << "Launcher_strategy_UDPNM : config file= " << directory << name << " is NOT available" << std::endl;
        return false;
    }
    const std::string path = directory + name;
    ara::log::LogDebug() << "Launcher_strategy_UDPNM : config file= " << path << " is available";
    m_entry->arguments.insert(m_entry->arguments.end(), {"-c", path});
    ara::log::LogDebug() << "Launcher_strategy_UDPNM : COMMAND LINE ARGU ";
    for (const auto& argument : m_entry->arguments) {
        ara::log::LogDebug() << "command line ARGV :" << argument;
    }
    return true;
}

bool Launcher_strategy_UDPNM::start()
{
    ara::log::LogDebug() << "Launcher_strategy_UDPNM : start...";
    if (m_partition == Partition::housekeeping) {
        std::cerr << "[LS_UDPNM]: Not starting UdpNM daemon on HK partition, but keep procstarter running..."
                  << std::endl;
        return true;
    }
    return start_daemon();
}

bool Launcher_strategy_UDPNM::start_daemon()
{
    log_command_line("Launcher_strategy_UDPNM", *m_entry, "run UdpNm");
    if (start_entry(*m_entry, m_system_call, m_entry->handler.get()) <= 0) {
        std::cerr << "[LS_UDPNM]: UdpNM daemon can't be created" << std::endl;
        return false;
    }
    if (!m_entry->handler->get_ready_child(ready_timeout)) {
        std::cerr << "[LS_UPDNM]: udpnm-daemon-1-container is not ready reached time out" << std::endl;
        return false;
    }
    ara::log::LogInfo() << "[LS_UPDNM]: udpnm-daemon-1-container is started";
    return true;
}

void Launcher_strategy_UDPNM::stop()
{
    ara::log::LogDebug() << "stop UDPNM daemon ...";
    stop_entries({m_entry.get()});
}

Daemon_handler_interface* Launcher_strategy_UDPNM::get_daemon_handler()
{
    return m_entry ? m_entry->handler.get() : nullptr;
}

} // namespace oz::plk::launcher
