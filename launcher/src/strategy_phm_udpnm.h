#pragma once

// One daemon each, with a notify socket and about 1.5 s for its readiness:
// the health manager healthd (kernel or dummy watchdog) and the network
// management daemon netmgmtd (configuration by partition; not started on
// the housekeeping partition).

#include "daemon_entry.h"
#include "launcher_strategy.h"

namespace oz::plk::launcher {

class Launcher_strategy_PHM : public Launcher_strategy_interface {
public:
    explicit Launcher_strategy_PHM(Partition partition) : m_partition(partition) {}
    ~Launcher_strategy_PHM() override;
    bool prepare(System_call_api_interface* system_call) override;
    bool start() override;
    void stop() override;
    Daemon_handler_interface* get_daemon_handler() override;

private:
    Partition m_partition;
    std::unique_ptr<Daemon_entry> m_entry;
    System_call_api_interface* m_system_call = nullptr;
};

class Launcher_strategy_UDPNM : public Launcher_strategy_interface {
public:
    explicit Launcher_strategy_UDPNM(Partition partition) : m_partition(partition) {}
    ~Launcher_strategy_UDPNM() override;
    bool prepare(System_call_api_interface* system_call) override;
    bool start() override;
    void stop() override;
    Daemon_handler_interface* get_daemon_handler() override;
    virtual bool start_daemon();

private:
    bool get_udpnmconfig_file(const std::string& directory);

    Partition m_partition;
    std::unique_ptr<Daemon_entry> m_entry;
    System_call_api_interface* m_system_call = nullptr;
};

} // namespace oz::plk::launcher
