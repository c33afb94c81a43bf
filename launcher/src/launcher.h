#pragma once

// The container's life: signal registration and the readiness report to the
// service manager (EM_handler), and one strategy's prepare, start and stop
// (Launcher).

#include "launcher_strategy.h"

namespace oz::plk::launcher {

class System_call_api_interface;

using Signal_handler = void (*)(int);

class EM_handler_interface {
public:
    virtual ~EM_handler_interface() = default;
    virtual bool register_signal_handler(Signal_handler handler) = 0;
    virtual int report_ready() = 0;
};

class EM_handler : public EM_handler_interface {
public:
    explicit EM_handler(System_call_api_interface* system_call) : m_system_call(system_call) {}
    // SIGTERM, SIGINT and SIGCHLD, not restarting interrupted calls; a child
    // that is only stopped or continued raises no SIGCHLD.
    bool register_signal_handler(Signal_handler handler) override;
    int report_ready() override;

private:
    System_call_api_interface* m_system_call;
};

class Launcher_interface {
public:
    virtual ~Launcher_interface() = default;
    virtual bool prepare(Launcher_strategy_interface* strategy) = 0;
    virtual bool start() = 0;
    virtual void stop() = 0;
    virtual bool init(Signal_handler handler) = 0;
};

class Launcher : public Launcher_interface {
public:
    Launcher(EM_handler_interface* em_handler, System_call_api_interface* system_call)
        : m_em_handler(em_handler), m_system_call(system_call)
    {}
    ~Launcher() override;
    bool prepare(Launcher_strategy_interface* strategy) override;
    // The service manager hears "READY=1" only when the start succeeded.
    bool start() override;
    void stop() override;
    bool init(Signal_handler handler) override;

private:
    EM_handler_interface* m_em_handler;
    System_call_api_interface* m_system_call;
    Launcher_strategy_interface* m_strategy = nullptr;
};

} // namespace oz::plk::launcher
