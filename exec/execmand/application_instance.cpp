/*
 * Keeps the state of one application process in step with the commands run for it.
 * set_command_pid() notes the outstanding command, and the end of a command is taken by one of two
 * methods, depending on whether it is still the current one or was replaced. Only the current
 * command's end can move the state and raise warnings, but in both cases what is left in the
 * command's process group is killed. State changes and new warning bits set `changed`, which marks
 * the instance for the next notifications.
 */
#include "application_instance.h"

#include <sys/wait.h>

#include <algorithm>
#include <csignal>

#include "ara/exec/exec_error.h"
#include "ara/exec/transport.h"
#include "em_logger.h"

namespace ara::exec {
namespace {

// Kills what the ended command `group` (its process group's leader) left in
// its group.
void kill_leftovers(io::Io_wrapper_interface& io, const std::string& process_name, pid_t group)
{
    // Signal 0 delivers nothing and only tests whether the group can be signalled; a failure, as
    // when no member is left, means there is nothing to kill.
    if (io.killpg(group, 0) != 0) {
        return;
    }
    EM_LOG(warning, "Process " + process_name + " pg=" + std::to_string(group) + " has alive children - killing");
    io.killpg(group, SIGKILL);
}

} // namespace

Application_instance::Application_instance(std::string executable_path_, std::string process_name_,
                                           std::unique_ptr<io::Io_wrapper_interface> io_)
    : executable_path(std::move(executable_path_)), process_name(std::move(process_name_)), io(std::move(io_))
{
    // kill_leftovers() dereferences io, so a null argument is replaced by the real wrapper.
    if (!io) {
        io = std::make_unique<io::Io_wrapper>();
    }
    for (int s = 0; s <= 4; ++s) {
        state_entered_ms[static_cast<Process_state>(s)] = 0;
    }
}

void Application_instance::set_process_state(Process_state state)
{
    process_state = state;
    changed = true;
    // Warnings outlast the end of the process, so that they can still be reported, and are cleared
    // on the return to idle.
    if (state == Process_state::idle) {
        warning_bits = 0;
    }
    state_entered_ms[state] = current_timestamp_ms();
}

bool Application_instance::set_warning_bit(std::uint32_t bit)
{
    if ((warning_bits & bit) != 0) {
        return false;
    }
    changed = true;
    warning_bits |= bit;
    EM_LOG(info, "Setting warning bit " + std::to_string(bit) + " to process " + process_name);
    return true;
}

void Application_instance::set_command_pid(pid_t pid)
{
    if (command_pid != 0) {
        EM_LOG(warning,
               "Application_instance::set_command_pid(): PID alrady set, old=" + std::to_string(command_pid) +
                   " new=" + std::to_string(pid) + "; the old command is still collected");
        // With 100 outstanding and 200 new, 100 moves to this list and handle_command_terminated()
        // then answers only to 200.
        replaced_commands.push_back(command_pid);
    }
    // An unexpected state is only logged; the pid is stored all the same, or the command's end
    // would match nothing.
    if (process_state != Process_state::starting && process_state != Process_state::terminating) {
        EM_LOG(warning,
               "Application_instance::set_command_pid(): Process_state is incorrect: " +
                   std::to_string(static_cast<int>(process_state)));
    }
    command_pid = pid;
}

bool Application_instance::handle_command_terminated(pid_t pid, int status)
{
    if (command_pid == 0 || command_pid != pid) {
        return false;
    }
    if (process_state != Process_state::starting && process_state != Process_state::terminating) {
        EM_LOG(debug,
               "Application_instance::handle_command_terminated(): unexpected Process_state: " +
                   std::to_string(static_cast<int>(process_state)));
    }
    command_pid = 0;
    // With an empty executable_path, a command that ends while the instance is starting leaves the
    // state as it is; only an end while terminating then counts as the end of the process.
    if (!executable_path.empty() || process_state == Process_state::terminating) {
        set_process_state(Process_state::terminated);
    }
    log_exit_status(std::to_string(pid), status);
    kill_leftovers(*io, process_name, pid);
    return true;
}

bool Application_instance::handle_replaced_command_terminated(pid_t pid, int status)
{
    const auto replaced = std::find(replaced_commands.begin(), replaced_commands.end(), pid);
    if (replaced == replaced_commands.end()) {
        return false;
    }
    replaced_commands.erase(replaced);
    if (WIFEXITED(status)) {
        EM_LOG(debug,
               "Process " + std::to_string(pid) + " (a replaced command of " + process_name + ") exited with status " +
                   std::to_string(WEXITSTATUS(status)));
    } else if (WIFSIGNALED(status)) {
        EM_LOG(debug,
               "Process " + std::to_string(pid) + " (a replaced command of " + process_name +
                   ") terminated by signal " + std::to_string(WTERMSIG(status)));
    }
    kill_leftovers(*io, process_name, pid);
    return true;
}

void Application_instance::log_exit_status(const std::string& text, int status)
{
    if (WIFEXITED(status)) {
        if (WEXITSTATUS(status) != 0) {
            set_warning_bit(warning_bit::abnormal_end);
        }
        EM_LOG(debug, "Process " + text + " exited with status " + std::to_string(WEXITSTATUS(status)));
    } else if (WIFSIGNALED(status)) {
        // SIGTERM is the ordinary way to be stopped and raises no warning. SIGKILL, like an exit
        // code of 1 above, sets bit 4, so warning_bits of 1 becomes 5.
        if (WTERMSIG(status) != SIGTERM) {
            set_warning_bit(warning_bit::abnormal_end);
        }
        EM_LOG(debug, "Process " + text + " terminated by signal " + std::to_string(WTERMSIG(status)));
    } else {
        throw Execution_manager_internal_error("waitpid() returned unexpected status value:" + std::to_string(status));
    }
}

void Application_instance::add_function_group_state(Function_group_state* state)
{
    // The pointer is borrowed, and a state added twice is listed twice.
    function_group_states.push_back(state);
}

} // namespace ara::exec
