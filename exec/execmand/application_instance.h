#pragma once

// One application process of the manifests: its process state, the
// systemctl command the manager waits for, warnings raised about it, its
// time-outs and the function-group states it belongs to.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ara/exec/io_wrapper.h"

namespace ara::exec {

class Application_client_connection;
class Function_group_state;

enum class Process_state : std::int32_t {
    idle = 0,
    starting = 1,
    running = 2,
    terminating = 3,
    terminated = 4,
};

namespace warning_bit {
inline constexpr std::uint32_t start_timeout = 1;
inline constexpr std::uint32_t stop_timeout = 2;
inline constexpr std::uint32_t abnormal_end = 4;
inline constexpr std::uint32_t restart_pending = 8;
} // namespace warning_bit

class Application_instance {
public:
    Application_instance(std::string executable_path, std::string process_name,
                         std::unique_ptr<io::Io_wrapper_interface> io = nullptr);

    void set_process_state(Process_state state);
    // False when the bit was already set.
    bool set_warning_bit(std::uint32_t bit);
    // A command still outstanding is taken over, not forgotten: its end is
    // still collected and its process group checked (replaced_commands).
    void set_command_pid(pid_t pid);
    // True when `pid` was this instance's command; records how it ended.
    bool handle_command_terminated(pid_t pid, int status);
    // True when `pid` was a command of this instance that a newer one took
    // over: its end is logged and what it left in its process group is
    // killed, while the instance's state and warnings belong to the newer
    // command (a start that a stop replaced ends as the stop cancelled it).
    bool handle_replaced_command_terminated(pid_t pid, int status);
    void log_exit_status(const std::string& text, int status);
    void add_function_group_state(Function_group_state* state);

    std::string executable_path;
    std::string process_name;
    pid_t command_pid = 0;
    // Commands that a newer one of this instance took over while they still
    // ran; each leaves when it is collected. Each is a child of execmand
    // that has not been collected, so the system's bound on processes
    // bounds them too; one instance holds more than one only while a start
    // command hangs through several state changes.
    std::vector<pid_t> replaced_commands;
    std::vector<Function_group_state*> function_group_states;
    std::map<Process_state, std::int64_t> state_entered_ms;
    Process_state process_state = Process_state::idle;
    bool changed = false;
    std::uint32_t warning_bits = 0;
    std::unique_ptr<io::Io_wrapper_interface> io;
    std::int32_t enter_timeout_ms = 2000;
    std::int32_t exit_timeout_ms = 1000;
    // The application-client connections through which the process
    // introduced itself, all of one process; only they report for it.
    std::vector<Application_client_connection*> registered_by;
};

} // namespace ara::exec
