#pragma once

// The communication daemon svcbrokerd: the registry daemon (type 0, waits
// for its readiness), one bridge daemon per partition (type 99) and two on
// the housekeeping partition, one per vehicle VLAN.

#include <string>

#include "daemon_entry.h"
#include "launcher_strategy.h"

namespace oz::plk::launcher {

class Launcher_strategy_COM : public Launcher_strategy_interface {
public:
    virtual void add_daemon_arguments(Daemon_entry& entry, Partition partition, const std::string& address,
                                      const std::string& interface_name);
    virtual void add_manifest_files(Daemon_entry& entry, const std::string& directory, bool use_dummy);
    virtual void add_log_arguments(Daemon_entry& entry);
};

class Launcher_strategy_svcbrokerd : public Launcher_strategy_COM {
public:
    explicit Launcher_strategy_svcbrokerd(Partition partition) : m_partition(partition) {}
    ~Launcher_strategy_svcbrokerd() override;
    bool prepare(System_call_api_interface* system_call) override;
    bool start() override;
    void stop() override;
    Daemon_handler_interface* get_daemon_handler() override;
    virtual bool prepare_system(System_call_api_interface* system_call);

private:
    Partition m_partition;
    std::unique_ptr<Daemon_entry> m_entry;
    System_call_api_interface* m_system_call = nullptr;
};

class Launcher_strategy_COM_simple : public Launcher_strategy_COM {
public:
    explicit Launcher_strategy_COM_simple(Partition partition) : m_partition(partition) {}
    ~Launcher_strategy_COM_simple() override;
    bool prepare(System_call_api_interface* system_call) override;
    bool start() override;
    void stop() override;
    Daemon_handler_interface* get_daemon_handler() override;
    virtual bool prepare_system(System_call_api_interface* system_call);

private:
    Partition m_partition;
    std::string m_address;
    std::string m_interface_name;
    std::unique_ptr<Daemon_entry> m_entry;
    System_call_api_interface* m_system_call = nullptr;
};

class Launcher_strategy_COM_complex : public Launcher_strategy_COM {
public:
    ~Launcher_strategy_COM_complex() override;
    bool prepare(System_call_api_interface* system_call) override;
    bool start() override;
    void stop() override;
    Daemon_handler_interface* get_daemon_handler() override;

private:
    std::unique_ptr<Daemon_entry> m_first;
    std::unique_ptr<Daemon_entry> m_second;
    System_call_api_interface* m_system_call = nullptr;
};

} // namespace oz::plk::launcher
