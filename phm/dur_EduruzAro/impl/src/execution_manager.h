/*
 * Lets the health manager use a real execution manager or none through the same calls. A user
 * subscribes with request_event(), then alternates is_event_waiting() and get_event() until
 * nothing is waiting. Event calls and recovery calls come from different threads in
 * Health_manager; the proxy sends them to two separate client objects and adds no locking of its
 * own.
 */
#pragma once

// What healthd needs of the execution manager: process-state events and
// recovery requests, behind one interface. The proxy forwards to the two
// execution clients; the placeholder (option -e) does nothing.

#include <memory>
#include <string>

#include "ara/exec/recovery_action_client.h"
#include "ara/exec/state_notify.h"

namespace ara::exec {

class Execution_manager_interface {
public:
    virtual ~Execution_manager_interface() = default;
    virtual int get_fd() = 0;
    virtual bool is_event_waiting() = 0;
    virtual bool wait_for_event(int timeout_ms) = 0;
    virtual bool wait_for_event() = 0;
    virtual void request_event() = 0;
    virtual void cancel_event_request() = 0;
    virtual Process_state_info get_event() = 0;
    virtual void restart_instance(const std::string& instance_id) = 0;
    virtual void stop_instance(const std::string& instance_id) = 0;
    virtual void reset_platform(int timeout_ms) = 0;
};

class Execution_manager_proxy final : public Execution_manager_interface {
public:
    // Null clients are created here, which connects them; a failure to
    // connect throws std::system_error.
    Execution_manager_proxy(std::unique_ptr<Process_state_notify_interface> notification,
                            std::unique_ptr<Recovery_action_client_interface> recovery);
    ~Execution_manager_proxy() override;

    int get_fd() override { return m_notification->get_fd(); }
    bool is_event_waiting() override { return m_notification->is_event_waiting(); }
    bool wait_for_event(int timeout_ms) override { return m_notification->wait_for_event(timeout_ms); }
    bool wait_for_event() override { return m_notification->wait_for_event(); }
    void request_event() override { m_notification->request_event(); }
    void cancel_event_request() override { m_notification->cancel_event_request(); }
    Process_state_info get_event() override { return m_notification->get_event(); }
    void restart_instance(const std::string& instance_id) override { m_recovery->restart_instance(instance_id); }
    void stop_instance(const std::string& instance_id) override { m_recovery->stop_instance(instance_id); }
    void reset_platform(int timeout_ms) override { m_recovery->reset_platform(timeout_ms); }

private:
    // Neither pointer is null once the constructor has finished, which is why the forwarding
    // methods use them unchecked.
    std::unique_ptr<Process_state_notify_interface> m_notification;
    std::unique_ptr<Recovery_action_client_interface> m_recovery;
};

// Since is_event_waiting() is false, a loop that drains events ends before it calls get_event(),
// and no process state ever arrives from here. Recovery requests return normally, so
// Health_manager treats them as delivered and marks no report as failed.
class Execution_manager_placeholder final : public Execution_manager_interface {
public:
    int get_fd() override { return 0; }
    bool is_event_waiting() override { return false; }
    bool wait_for_event(int) override { return false; }
    bool wait_for_event() override { return false; }
    void request_event() override {}
    void cancel_event_request() override {}
    Process_state_info get_event() override { return {"", 0, 0, 0}; }
    void restart_instance(const std::string&) override {}
    void stop_instance(const std::string&) override {}
    void reset_platform(int) override {}
};

} // namespace ara::exec
