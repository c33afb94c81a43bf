#include "strategy_dlt.h"

#include <fcntl.h>
#include <unistd.h>

#include <iostream>

#include "ara/log/logging.h"
#include "strategy_support.h"
#include "system_call_api.h"

namespace oz::plk::launcher {

namespace {

constexpr const char* daemon_path = "/usr/bin/dlt-daemon";
constexpr const char* proxy_path = "/usr/bin/dltproxyd";
constexpr const char* system_path = "/usr/bin/dlt-system";
constexpr const char* notify_path = "/var/run/adaptive/ara_DLT/dlt_launch_daemon";
constexpr const char* proxy_configuration = "/data/target/etc/adaptive/ara_DLT/dlt_proxy.json";
constexpr const char* instance = "dlt-daemon-container";
constexpr std::uint32_t ready_timeout = 3;

} // namespace

Launcher_strategy_DLT::~Launcher_strategy_DLT() { ara::log::LogDebug() << "Launcher_strategy_DLT :delete ..."; }

bool Launcher_strategy_DLT::prepare(System_call_api_interface* system_call)
{
    ara::log::LogDebug() << "Launcher_strategy_DLT :prepare...";
    m_system_call = system_call;
    m_daemon = std::make_unique<Daemon_entry>();
    m_daemon->path = daemon_path;
    if (!get_dltconfig_file("/etc/")) {
        std::cerr << "LauncherStrategyDLT : get_dltconfig_file failed" << std::endl;
    }
    m_daemon->notify_path = notify_path;
    m_daemon->handler = std::make_unique<Daemon_handler>(m_daemon->notify_path, system_call);
    if (!m_daemon->handler->init_socket_for_notify()) {
        std::cerr << "LauncherStrategyDLT : init_socket_for_notify failed" << std::endl;
        return false;
    }
    const auto environment = child_environment(notify_path, instance);
    m_daemon->environment = environment;
    m_proxy = std::make_unique<Daemon_entry>();
    m_proxy->path = proxy_path;
    m_proxy->arguments = {proxy_path, "-c", proxy_configuration};
    m_proxy->environment = environment;
    m_system = std::make_unique<Daemon_entry>();
    m_system->path = system_path;
    m_system->arguments = {system_path};
    m_system->environment = environment;
    return true;
}

bool Launcher_strategy_DLT::get_dltconfig_file(const std::string& directory)
{
    const std::string name = m_partition == Partition::adaptive ? "dlt_ara_adaptive_vm.conf"
        : m_partition == Partition::java                        ? "dlt_ara_java_vm.conf"
        : m_partition == Partition::housekeeping                ? "dlt_ara_hk_vm.conf"
                                                                : "dlt_ara_qemu.conf";
    const auto matches = list_directory_matches(directory, name);
    if (!matches.opened) {
        std::cerr << "Launcher_strategy_DLT : directory " << directory << " doesn't exist " << std::endl;
        return false;
    }
    if (matches.paths.empty()) {
        std::cerr << "Launcher_strategy_DLT : config file= " << directory << name << " is NOT available" << std::endl;
        return false;
    }
    const std::string path = directory + name;
    ara::log::LogDebug() << "Launcher_strategy_DLT : config file= " << path << " is available";
    m_daemon->arguments.insert(m_daemon->arguments.end(), {daemon_path, "-c", path});
    ara::log::LogDebug() << "Launcher_strategy_DLT : COMMAND LINE ARGU ";
    for (const auto& argument : m_daemon->arguments) {
        ara::log::LogDebug() << "command line ARGV :" << argument;
    }
    return true;
}

bool Launcher_strategy_DLT::start()
{
    ara::log::LogDebug() << "Launcher_strategy_DLT : start...";
    ara::log::LogDebug() << "Launcher_strategy_DLT : run  PATH" << m_daemon->path << "  ARGU: ";
    for (const auto& argument : m_daemon->arguments) {
        ara::log::LogDebug() << "Launcher_strategy_DLT : " << argument;
    }
    ara::log::LogDebug() << "run dlt";
    ara::log::LogDebug() << std::string(78, '=');
    auto* handler = m_daemon->handler.get();
    bool result = false;
    if (start_entry(*m_daemon, m_system_call, handler) <= 0) {
        std::cerr << "[LS_DLT]: dlt_daemon can't be created" << std::endl;
    } else {
        ara::log::LogDebug() << "run /usr/bin/dltproxyd";
        const bool proxy_started = start_entry(*m_proxy, m_system_call, handler) > 0;
        ara::log::LogDebug() << "run /usr/bin/dlt-system";
        const bool system_started = start_entry(*m_system, m_system_call, handler) > 0;
        if (!proxy_started) {
            std::cerr << "[LS_DLT]: dlt proxy daemon is not able to start" << std::endl;
        }
        if (!system_started) {
            std::cerr << "[LS_DLT]: dlt system daemon is not able to start" << std::endl;
        }
        if (proxy_started && system_started) {
            result = handler->get_ready_child(ready_timeout);
            if (!result) {
                std::cerr << "[LS_DLT]: dlt_daemon is not ready reached time out" << std::endl;
            }
        }
        if (result || !proxy_started || !system_started) {
            ara::log::LogInfo() << "[LS_DLT]: dlt_daemon is started";
        }
    }
    set_console_quiet(true);
    return result;
}

void Launcher_strategy_DLT::stop()
{
    std::cerr << "STOP DLT LAUNCHER ..." << std::endl;
    // Only the processes started here are signalled: no stop by program name,
    // which would reach processes of the same name that are not ours.
    stop_entries({m_daemon.get(), m_proxy.get(), m_system.get()});
    set_console_quiet(false);
    std::cerr << "STOP DLT LAUNCHER done ..." << std::endl;
    ara::log::LogDebug() << "STOP DLT LAUNCHER done ...";
}

Daemon_handler_interface* Launcher_strategy_DLT::get_daemon_handler()
{
    return m_daemon ? m_daemon->handler.get() : nullptr;
}

void Launcher_strategy_DLT::set_console_quiet(bool on)
{
    if (m_partition == Partition::emulator || m_system_call == nullptr) {
        return;
    }
    const int fd = m_system_call->open(m_system_call->get_console_quiet_path().c_str(), O_WRONLY);
    if (fd < 0) {
        std::cerr << "Launcher: Cannot read virtual console file" << std::endl;
        return;
    }
    (void)!m_system_call->write(fd, on ? "1 \n" : "0 \n", 3);
    m_system_call->close(fd);
}

} // namespace oz::plk::launcher
