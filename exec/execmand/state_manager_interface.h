/*
 * Splits the manager's work into steps for one thread: set up, wait for events, handle them, check
 * time-outs, choose what to stop or start, and notify clients. The steps share one set of function
 * groups and application instances, which the manager owns, so what one step changes the next one
 * sees. No call takes a lock, so none may come from a second thread.
 */
#pragma once

// What the main loop and the client connections ask of the state manager.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "application_instance.h"
#include "function_group.h"

namespace ara::exec {

using Function_groups = std::vector<std::unique_ptr<Function_group>>;
using Application_instances = std::vector<std::unique_ptr<Application_instance>>;

class State_manager_interface {
public:
    virtual ~State_manager_interface() = default;
    virtual void read_applications() = 0;
    virtual void read_machine_manifest(const std::string& path) = 0;
    virtual void setup_sockets() = 0;
    virtual void setup_sigchld_handler() = 0;
    virtual void remove_sigchld_handler() = 0;
    virtual Function_group_state* find_function_group_state(const std::string& group, const std::string& state) = 0;
    virtual Function_group* find_function_group(const std::string& name) = 0;
    virtual Application_instance* find_application_instance(const std::string& process_name) = 0;
    // A reference to the manager's own container, not a copy: adding or erasing here changes what
    // the other calls work on. Growth moves only the unique_ptrs, so a pointer to a group stays
    // valid until that group is erased.
    virtual Function_groups& get_function_groups() = 0;
    virtual Application_instances& get_application_instances() = 0;
    virtual void start_application(Application_instance& instance) = 0;
    virtual bool restart_application(Application_instance& instance) = 0;
    virtual void stop_application(Application_instance& instance) = 0;
    virtual void kill_application(Application_instance& instance) = 0;
    virtual void restart_platform() = 0;
    virtual void reset_platform() = 0;
    virtual void shutdown_platform() = 0;
    virtual Application_instance* get_next_application_to_stop() = 0;
    virtual Application_instance* get_next_application_to_start() = 0;
    virtual void update_function_group_states() = 0;
    virtual void log_registered_applications() = 0;
    virtual void log_state_info() = 0;
    virtual pid_t execute_command(const std::vector<std::string>& command) = 0;
    // What wait_for_pid answers for a command that it stopped waiting for.
    static constexpr int still_running = -1;
    // A command killed by signal 9 gives 128 + 9 = 137; no exit code is negative, so still_running
    // cannot be mistaken for one.
    virtual int wait_for_pid(pid_t pid, int& status) = 0;
    virtual unsigned wait_for_events(int timeout_ms) = 0;
    virtual std::uint32_t handle_events() = 0;
    virtual std::uint16_t send_process_state_notifications() = 0;
    virtual std::uint16_t send_function_group_state_notifications() = 0;
    virtual unsigned check_timeouts() = 0;
    virtual int get_poll_timeout() = 0;
    // The read end comes first, then the write end, as pipe() fills them; both are -1 before the
    // pipe exists.
    virtual std::pair<int, int> get_self_pipe_fds() = 0;
    virtual bool is_waiting_for_recovery_client() = 0;
    virtual void parse_arguments(int argc, const char* const* argv) = 0;
    virtual void setup_signal_handlers() = 0;
    // True once SIGTERM or SIGINT arrived: the loop ends and the manager is
    // destroyed, which removes the socket files.
    virtual bool stop_requested() const = 0;
};

} // namespace ara::exec
