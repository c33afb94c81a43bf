#include "system_call_api.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "oz/com/reachability/daemon_reachability.h"
#include "oz/com/runtime/component_singleton.h"
#include "signals_held.h"

namespace oz::plk::launcher {

pid_t System_call_api::fork() { return ::fork(); }

pid_t System_call_api::waitpid(pid_t pid, int* status, int options) { return ::waitpid(pid, status, options); }

int System_call_api::execve(const char* path, char* const arguments[], char* const environment[])
{
    return ::execve(path, arguments, environment);
}

int System_call_api::remove(const char* path) { return std::remove(path); }

int System_call_api::socket(int domain, int type, int protocol) { return ::socket(domain, type, protocol); }

int System_call_api::unlink(const char* path) { return ::unlink(path); }

int System_call_api::bind(int fd, const sockaddr* address, socklen_t length) { return ::bind(fd, address, length); }

ssize_t System_call_api::recvmsg(int fd, msghdr* message, int flags) { return ::recvmsg(fd, message, flags); }

int System_call_api::kill(pid_t pid, int signal) { return ::kill(pid, signal); }

int System_call_api::sigaction(int signal, const struct sigaction* action, struct sigaction* old_action)
{
    return ::sigaction(signal, action, old_action);
}

int System_call_api::sd_notify(int unset_environment, const char* state)
{
    return ::sd_notify(unset_environment, state);
}

int System_call_api::open(const char* path, int flags) { return ::open(path, flags | O_CLOEXEC); }

ssize_t System_call_api::write(int fd, const void* data, std::size_t size) { return ::write(fd, data, size); }

int System_call_api::close(int fd) { return ::close(fd); }

std::unique_ptr<std::thread> System_call_api::create_thread(void (*function)(void*), void* argument)
{
    const Stop_signals_held held;
    return std::make_unique<std::thread>(function, argument);
}

void System_call_api::startup_com_runtime()
{
    if (const auto reason = oz::com::reachability::registry_unreachable(""); !reason.empty()) {
        throw std::runtime_error(reason);
    }
    const Stop_signals_held held;
    oz::com::runtime::Component_singleton::startup(false, "");
}

void System_call_api::shutdown_com_runtime() { oz::com::runtime::Component_singleton::shutdown(); }

std::string System_call_api::get_console_quiet_path() { return m_console_quiet_path; }

int System_call_api::poll(pollfd* fds, nfds_t count, int timeout_ms) { return ::poll(fds, count, timeout_ms); }

int System_call_api::setsockopt(int fd, int level, int name, const void* value, socklen_t length)
{
    return ::setsockopt(fd, level, name, value, length);
}

int System_call_api::chmod(const char* path, mode_t mode) { return ::chmod(path, mode); }

} // namespace oz::plk::launcher
