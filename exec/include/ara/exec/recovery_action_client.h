#pragma once

// Restarts or stops an application instance, or resets the platform, over
// "recovery_action_client.0.sock". Each call returns once the execution
// manager has acknowledged the request; every failure is an exception.

#include <string>

namespace ara::exec {

class Recovery_action_client_interface {
public:
    virtual ~Recovery_action_client_interface() = default;
    virtual void restart_instance(const std::string& instance_id) = 0;
    virtual void stop_instance(const std::string& instance_id) = 0;
    virtual void reset_platform(int timeout_ms) = 0;
};

class Recovery_action_client : public Recovery_action_client_interface {
public:
    Recovery_action_client();
    ~Recovery_action_client() override;
    Recovery_action_client(const Recovery_action_client&) = delete;
    Recovery_action_client& operator=(const Recovery_action_client&) = delete;

    // Wait at most 1000 ms for the acknowledgement.
    void restart_instance(const std::string& instance_id) override;
    void stop_instance(const std::string& instance_id) override;
    // The execution manager answers once its reboot command has ended;
    // `timeout_ms` bounds the wait (0..600000, std::invalid_argument
    // otherwise).
    void reset_platform(int timeout_ms) override;

private:
    int m_fd;
};

} // namespace ara::exec
