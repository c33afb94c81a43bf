#pragma once

// The one wrapper through which the launcher makes its operating-system,
// service-manager and communication-runtime calls, so that the logic can run
// against a replacement. Each operation passes its arguments on unchanged.

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <thread>
#include <utility>

namespace oz::plk::launcher {

class System_call_api_interface {
public:
    virtual ~System_call_api_interface() = default;
    virtual pid_t fork() = 0;
    virtual pid_t waitpid(pid_t pid, int* status, int options) = 0;
    virtual int execve(const char* path, char* const arguments[], char* const environment[]) = 0;
    virtual int remove(const char* path) = 0;
    virtual int socket(int domain, int type, int protocol) = 0;
    virtual int unlink(const char* path) = 0;
    virtual int bind(int fd, const sockaddr* address, socklen_t length) = 0;
    virtual ssize_t recvmsg(int fd, msghdr* message, int flags) = 0;
    virtual int kill(pid_t pid, int signal) = 0;
    virtual int sigaction(int signal, const struct sigaction* action, struct sigaction* old_action) = 0;
    virtual int sd_notify(int unset_environment, const char* state) = 0;
    virtual int open(const char* path, int flags) = 0;
    virtual ssize_t write(int fd, const void* data, std::size_t size) = 0;
    virtual int close(int fd) = 0;
    virtual std::unique_ptr<std::thread> create_thread(void (*function)(void*), void* argument) = 0;
    // Throws std::runtime_error, with one line that says why, when the
    // communication daemon's registry cannot be reached: the runtime would
    // end the whole process instead.
    virtual void startup_com_runtime() = 0;
    virtual void shutdown_com_runtime() = 0;
    virtual std::string get_console_quiet_path() = 0;
    // Beyond the plain forwarders: the readiness wait sleeps in poll rather
    // than in fixed steps, and the notify socket is made private.
    virtual int poll(pollfd* fds, nfds_t count, int timeout_ms) = 0;
    virtual int setsockopt(int fd, int level, int name, const void* value, socklen_t length) = 0;
    virtual int chmod(const char* path, mode_t mode) = 0;
};

// The hypervisor's switch that quiets its virtual console.
inline constexpr const char* default_console_quiet_path = "/sys/devices/virtual/tty/hvc1/quiet";

class System_call_api : public System_call_api_interface {
public:
    // The console switch is a setting so that a test can watch the writes.
    explicit System_call_api(std::string console_quiet_path = default_console_quiet_path)
        : m_console_quiet_path(std::move(console_quiet_path))
    {
    }
    pid_t fork() override;
    pid_t waitpid(pid_t pid, int* status, int options) override;
    int execve(const char* path, char* const arguments[], char* const environment[]) override;
    int remove(const char* path) override;
    int socket(int domain, int type, int protocol) override;
    int unlink(const char* path) override;
    int bind(int fd, const sockaddr* address, socklen_t length) override;
    ssize_t recvmsg(int fd, msghdr* message, int flags) override;
    int kill(pid_t pid, int signal) override;
    int sigaction(int signal, const struct sigaction* action, struct sigaction* old_action) override;
    int sd_notify(int unset_environment, const char* state) override;
    int open(const char* path, int flags) override;
    ssize_t write(int fd, const void* data, std::size_t size) override;
    int close(int fd) override;
    std::unique_ptr<std::thread> create_thread(void (*function)(void*), void* argument) override;
    void startup_com_runtime() override;
    void shutdown_com_runtime() override;
    std::string get_console_quiet_path() override;
    int poll(pollfd* fds, nfds_t count, int timeout_ms) override;
    int setsockopt(int fd, int level, int name, const void* value, socklen_t length) override;
    int chmod(const char* path, mode_t mode) override;

private:
    std::string m_console_quiet_path;
};

} // namespace oz::plk::launcher
