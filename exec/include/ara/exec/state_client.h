#pragma once

// Reads and requests function-group states over "state_client.0.sock".
// One request at a time, each waiting at most 1000 ms; failures are
// reported as kGeneralError, never thrown.

#include <string>

#include "ara/exec/messages.h"

namespace ara::exec {

enum class StateReturnType : int {
    kSuccess = 0,
    kGeneralError = 2,
};

class State_client_interface {
public:
    virtual ~State_client_interface() = default;
    virtual StateReturnType GetState(const std::string& function_group, std::string& state) = 0;
    virtual StateReturnType SetState(const std::string& function_group, const std::string& state) = 0;
    virtual StateReturnType GetState(const std::string& function_group, std::string& state,
                                     Function_group_state_transition& transition) = 0;
};

class StateClient : public State_client_interface {
public:
    // Connects; throws std::system_error or Execution_manager_config_error.
    StateClient();
    ~StateClient() override;
    StateClient(const StateClient&) = delete;
    StateClient& operator=(const StateClient&) = delete;

    // The output is emptied first and stays empty on failure.
    StateReturnType GetState(const std::string& function_group, std::string& state) override;
    // kSuccess: the execution manager accepted the change, which then runs.
    StateReturnType SetState(const std::string& function_group, const std::string& state) override;
    // The outputs are left as they were on failure.
    StateReturnType GetState(const std::string& function_group, std::string& state,
                             Function_group_state_transition& transition) override;

private:
    int m_fd;
};

} // namespace ara::exec
