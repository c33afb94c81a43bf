#pragma once

// The log daemons dlt-daemon (with the partition's configuration),
// dltproxyd and dlt-system. They share one notify socket; a "READY=1" from
// any of them counts. While they run the hypervisor console is quiet.

#include "daemon_entry.h"
#include "launcher_strategy.h"

namespace oz::plk::launcher {

class Launcher_strategy_DLT : public Launcher_strategy_interface {
public:
    explicit Launcher_strategy_DLT(Partition partition) : m_partition(partition) {}
    ~Launcher_strategy_DLT() override;
    bool prepare(System_call_api_interface* system_call) override;
    bool start() override;
    void stop() override;
    Daemon_handler_interface* get_daemon_handler() override;

private:
    bool get_dltconfig_file(const std::string& directory);
    void set_console_quiet(bool on);

    Partition m_partition;
    std::unique_ptr<Daemon_entry> m_daemon;
    std::unique_ptr<Daemon_entry> m_proxy;
    std::unique_ptr<Daemon_entry> m_system;
    System_call_api_interface* m_system_call = nullptr;
};

} // namespace oz::plk::launcher
