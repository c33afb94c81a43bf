#pragma once

// Every system call of the execution protocol's transport and of the
// execution manager goes through this table, so that a test can put a
// scripted operating system in its place.

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>

namespace ara::exec::io {

class Io_wrapper_interface {
public:
    virtual ~Io_wrapper_interface() = default;
    virtual int accept(int socket, sockaddr* address, socklen_t* address_length) = 0;
    virtual int bind(int socket, const sockaddr* address, socklen_t address_length) = 0;
    virtual int connect(int socket, const sockaddr* address, socklen_t address_length) = 0;
    virtual int fcntl(int fd, int command, int argument) = 0;
    virtual int listen(int socket, int backlog) = 0;
    virtual ssize_t read(int fd, void* buffer, std::size_t size) = 0;
    virtual int poll(pollfd* fds, nfds_t count, int timeout_ms) = 0;
    virtual ssize_t write(int fd, const void* data, std::size_t size) = 0;
    virtual int socket(int domain, int type, int protocol) = 0;
    virtual int close(int fd) = 0;
    virtual int unlink(const char* path) = 0;
    virtual const char* getenv(const char* name) = 0;
    virtual int chown(const char* path, uid_t user, gid_t group) = 0;
    virtual int chmod(const char* path, mode_t mode) = 0;
    virtual pid_t fork() = 0;
    virtual pid_t waitpid(pid_t pid, int* status, int options) = 0;
    virtual int execvp(const char* file, char* const argv[]) = 0;
    [[noreturn]] virtual void exit(int status) = 0;
    virtual int pipe(int fds[2]) = 0;
    virtual int sigprocmask(int how, const sigset_t* set, sigset_t* old_set) = 0;
    virtual int sigaction(int signal, const struct sigaction* action, struct sigaction* old_action) = 0;
    virtual int sigaddset(sigset_t* set, int signal) = 0;
    virtual int setpgid(pid_t pid, pid_t group) = 0;
    virtual int get_errno() = 0;
    virtual int killpg(pid_t group, int signal) = 0;
    // A descriptor that becomes readable when process `pid` ends.
    virtual int pidfd_open(pid_t pid, unsigned int flags) = 0;
};

// The Linux calls. Each operation records errno right after its call;
// get_errno answers the latest one. A write to a socket never raises
// SIGPIPE: a peer that has gone shows as EPIPE.
class Io_wrapper : public Io_wrapper_interface {
public:
    int accept(int socket, sockaddr* address, socklen_t* address_length) override;
    int bind(int socket, const sockaddr* address, socklen_t address_length) override;
    int connect(int socket, const sockaddr* address, socklen_t address_length) override;
    int fcntl(int fd, int command, int argument) override;
    int listen(int socket, int backlog) override;
    ssize_t read(int fd, void* buffer, std::size_t size) override;
    int poll(pollfd* fds, nfds_t count, int timeout_ms) override;
    ssize_t write(int fd, const void* data, std::size_t size) override;
    int socket(int domain, int type, int protocol) override;
    int close(int fd) override;
    int unlink(const char* path) override;
    const char* getenv(const char* name) override;
    int chown(const char* path, uid_t user, gid_t group) override;
    int chmod(const char* path, mode_t mode) override;
    pid_t fork() override;
    pid_t waitpid(pid_t pid, int* status, int options) override;
    int execvp(const char* file, char* const argv[]) override;
    [[noreturn]] void exit(int status) override;
    int pipe(int fds[2]) override;
    int sigprocmask(int how, const sigset_t* set, sigset_t* old_set) override;
    int sigaction(int signal, const struct sigaction* action, struct sigaction* old_action) override;
    int sigaddset(sigset_t* set, int signal) override;
    int setpgid(pid_t pid, pid_t group) override;
    int get_errno() override;
    int killpg(pid_t group, int signal) override;
    int pidfd_open(pid_t pid, unsigned int flags) override;

private:
    template <typename Result>
    Result record(Result result);

    int m_errno = 0;
};

} // namespace ara::exec::io
