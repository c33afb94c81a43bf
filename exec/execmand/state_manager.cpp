// Process life cycle: start and stop commands, their end, recovery
// restarts and the start and stop time-outs.

#include "state_manager.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <system_error>

#include "ara/exec/exec_error.h"
#include "ara/exec/transport.h"
#include "connections.h"
#include "em_logger.h"

namespace ara::exec {

State_manager::State_manager(std::unique_ptr<io::Io_wrapper_interface> io_) : io(std::move(io_))
{
    if (!io) {
        io = std::make_unique<io::Io_wrapper>();
    }
    m_spare_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

State_manager::~State_manager()
{
    remove_sigchld_handler();
    connections.clear();
    if (m_spare_fd >= 0) {
        ::close(m_spare_fd);
    }
}

const char* State_manager::state_name(Process_state state) const
{
    const auto index = static_cast<std::size_t>(state);
    return index < process_state_names.size() ? process_state_names[index] : "?";
}

std::string State_manager::make_executable_path(const std::string&, const std::string&) { return {}; }

pid_t State_manager::execute_command(const std::vector<std::string>& command)
{
    if (command.empty()) {
        throw Execution_manager_internal_error("Empty command_vector.");
    }
    std::string line = "Executing command ";
    for (const auto& part : command) {
        line += part + " ";
    }
    EM_LOG(info, line);
    // Built before the fork: the child only calls what is safe after fork.
    std::vector<char*> argv;
    for (const auto& part : command) {
        argv.push_back(const_cast<char*>(part.c_str()));
    }
    argv.push_back(nullptr);
    const pid_t pid = io->fork();
    if (pid < 0) {
        throw std::system_error(io->get_errno(), std::system_category(), "fork() failed.");
    }
    if (pid == 0) {
        // A process group of its own, so that what the command leaves behind
        // can be found and killed. The command gets the signal state of a
        // normal program: nothing blocked (the loop blocks SIGCHLD) and
        // SIGPIPE at its default (the loop ignores it). No logging here: the
        // log library may hold locks of threads that the child does not have.
        io->setpgid(0, 0);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        io->execvp(argv[0], argv.data());
        io->exit(1);
    }
    EM_LOG(debug, "Forked pid: " + std::to_string(pid));
    return pid;
}

void State_manager::start_application(Application_instance& instance)
{
    // "--": a unit name is never read as an option of systemctl.
    const pid_t pid = execute_command({"systemctl", "start", "--", instance.process_name});
    instance.set_process_state(Process_state::starting);
    instance.set_command_pid(pid);
}

void State_manager::stop_application(Application_instance& instance)
{
    const pid_t pid = execute_command({"systemctl", "stop", "--", instance.process_name});
    instance.set_process_state(Process_state::idle);
    instance.set_process_state(Process_state::terminating);
    instance.set_command_pid(pid);
}

bool State_manager::restart_application(Application_instance& instance)
{
    stop_application(instance);
    return instance.set_warning_bit(warning_bit::restart_pending);
}

void State_manager::kill_application(Application_instance&)
{
    throw Execution_manager_internal_error("State_manager::kill_application unused in EM_TYPE_SYSTEMD");
}

unsigned State_manager::reap_children()
{
    unsigned count = 0;
    for (;;) {
        int status = 0;
        const pid_t pid = io->waitpid(-1, &status, WNOHANG);
        if (pid <= 0) {
            return count;
        }
        ++count;
        Application_instance* owner = nullptr;
        for (auto& instance : application_instances) {
            if (instance->handle_command_terminated(pid, status)) {
                owner = instance.get();
                break;
            }
        }
        // A command that a newer one took over changes nothing of its
        // instance but is no orphan: its end and its group are looked at.
        const auto replaced_there = [&](const auto& instance) {
            return instance->handle_replaced_command_terminated(pid, status);
        };
        if (owner == nullptr &&
            std::any_of(application_instances.begin(), application_instances.end(), replaced_there)) {
            continue;
        }
        if (owner != nullptr) {
            if ((owner->warning_bits & warning_bit::restart_pending) != 0 &&
                owner->process_state == Process_state::terminated) {
                EM_LOG(info, "Process recovery, continuing to re-start ...");
                count += send_process_state_notifications();
                owner->set_process_state(Process_state::idle);
                start_application(*owner);
            }
        } else if (WIFEXITED(status)) {
            EM_LOG(debug,
                   "ORPHAN PID " + std::to_string(pid) + " exited, status = " + std::to_string(WEXITSTATUS(status)));
        } else if (WIFSIGNALED(status)) {
            EM_LOG(debug,
                   "ORPHAN PID " + std::to_string(pid) + " terminated by signal " + std::to_string(WTERMSIG(status)));
        }
    }
}

int State_manager::wait_for_pid(pid_t pid, int& status)
{
    EM_LOG(debug, "Waiting for PID " + std::to_string(pid) + " to terminate..");
    // The command's end through a descriptor of its own and a stop signal
    // through the self-pipe, in one poll: SIGCHLD stays blocked, so the
    // loop's other children are left to the loop. Without a descriptor
    // (none left) the end is looked for every 10 ms.
    File_cleanup pidfd(io->pidfd_open(pid, 0));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(command_wait_ms);
    // A child record read here may be the only one of a child that no
    // reaping has seen: one that ended after this turn's poll had looked,
    // before SIGCHLD was blocked again. It is handed back to the loop
    // however the wait ends, so that the loop's next poll finds the pipe
    // readable and collects that child; the loop itself collects nothing
    // during this wait.
    struct Hand_back {
        State_manager& manager;
        bool owed = false;
        ~Hand_back()
        {
            if (owed) {
                manager.hand_back_child_record();
            }
        }
    } hand_back{*this};
    pid_t result;
    while ((result = io->waitpid(pid, &status, WNOHANG)) == 0 ||
           (result == -1 && io->get_errno() == EINTR)) {
        if (stop_requested()) {
            EM_LOG(info, "Stopping without waiting any longer for PID " + std::to_string(pid));
            return still_running;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            EM_LOG(warning,
                   "PID " + std::to_string(pid) + " has not ended within " + std::to_string(command_wait_ms) +
                       " ms; going on without waiting for it");
            return still_running;
        }
        pollfd watched[2] = {{self_pipe_fds[0], POLLIN, 0}, {pidfd.get(), POLLIN, 0}};
        const auto slice = pidfd.get() >= 0 ? left.count() : std::min<std::int64_t>(left.count(), 10);
        // A signal ends the poll early (EINTR): the deadline stays.
        if (io->poll(watched, 2, static_cast<int>(slice)) > 0 && (watched[0].revents & POLLIN) != 0) {
            // A stop record ends this wait; any other is the loop's.
            if (self_pipe_listener.handle_input() != 0 && !stop_requested()) {
                hand_back.owed = true;
            }
        }
    }
    if (result == -1) {
        throw std::system_error(io->get_errno(), std::system_category(), "waitpid() failed.");
    }
    if (WIFEXITED(status)) {
        EM_LOG(debug, "PID " + std::to_string(pid) + " exited, status = " + std::to_string(WEXITSTATUS(status)));
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        EM_LOG(debug, "PID " + std::to_string(pid) + " killed by signal " + std::to_string(WTERMSIG(status)));
        return 128 + WTERMSIG(status);
    }
    throw Execution_manager_internal_error("Got WIFSTOPPED or WIFCONTINUED, shouldn't be possible");
}

void State_manager::hand_back_child_record()
{
    // Non-blocking: with the pipe full it is readable already, and one
    // record makes the loop collect every ended child.
    siginfo_t record{};
    record.si_signo = SIGCHLD;
    [[maybe_unused]] const auto written = ::write(self_pipe_fds[1], &record, sizeof(record));
}

int State_manager::get_poll_timeout()
{
    const auto now = current_timestamp_ms();
    int timeout = 5000;
    for (const auto& instance : application_instances) {
        timeout = get_remaining_timeout(now, timeout, *instance);
    }
    for (const auto& group : function_groups) {
        if (group->changed) {
            timeout = 0;
        }
    }
    for (const auto& connection : connections) {
        const auto* client = dynamic_cast<const Connection_base*>(connection.get());
        if (client != nullptr && client->opens_at_once() && !client->opened()) {
            const auto left = std::max<std::int64_t>(client->accepted_ms() + opening_deadline_ms - now, 0);
            timeout = static_cast<int>(std::min<std::int64_t>(left, timeout));
        }
    }
    return timeout;
}

int State_manager::get_remaining_timeout(std::int64_t now, int timeout, const Application_instance& instance)
{
    const auto supervise = [&](Process_state state, std::int32_t allowed, std::uint32_t bit, const char* text) {
        const auto elapsed = now - instance.state_entered_ms.at(state);
        const auto remaining = allowed - elapsed;
        if (remaining > 0) {
            return instance.changed ? 0 : static_cast<int>(std::min<std::int64_t>(remaining, timeout));
        }
        const auto line = "Process " + instance.process_name + " has spent " + std::to_string(elapsed) + text;
        if ((instance.warning_bits & bit) == 0) {
            EM_LOG(debug, line);
            return 0;
        }
        EM_LOG(verbose, line + " (already notified)");
        return instance.changed ? 0 : timeout;
    };
    switch (instance.process_state) {
    case Process_state::starting:
        return supervise(Process_state::starting, instance.enter_timeout_ms, warning_bit::start_timeout,
                         "ms in starting state");
    case Process_state::terminating:
        return supervise(Process_state::terminating, instance.exit_timeout_ms, warning_bit::stop_timeout,
                         "ms in terminating state");
    default:
        return instance.changed ? 0 : timeout;
    }
}

unsigned State_manager::check_timeouts()
{
    // The instance's own time-outs decide both the warning and the wake-up
    // (get_remaining_timeout): were they to differ, the loop would poll
    // without waiting until the later of the two.
    const auto now = current_timestamp_ms();
    unsigned count = close_unopened_connections(now);
    for (auto& instance : application_instances) {
        const auto check = [&](Process_state state, std::int32_t allowed, std::uint32_t bit, const char* text) {
            const auto elapsed = now - instance->state_entered_ms.at(state);
            if (elapsed >= allowed && (instance->warning_bits & bit) == 0) {
                EM_LOG(verbose, "Process " + instance->process_name + " has spent " + std::to_string(elapsed) + text);
                if (instance->set_warning_bit(bit)) {
                    ++count;
                }
            }
        };
        if (instance->process_state == Process_state::starting) {
            check(Process_state::starting, instance->enter_timeout_ms, warning_bit::start_timeout,
                  "ms in starting state");
        } else if (instance->process_state == Process_state::terminating) {
            check(Process_state::terminating, instance->exit_timeout_ms, warning_bit::stop_timeout,
                  "ms in terminating state");
        }
    }
    return count;
}

} // namespace ara::exec
