/*
 * Carries system calls through to Linux behind one call table. Results pass through record(),
 * which copies errno into the object before later code can overwrite it, and get_errno() hands
 * that copy out afterwards. Callers therefore ask the object rather than errno, and do so before
 * its next call, because it keeps one value only.
 */
#include "ara/exec/io_wrapper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace ara::exec::io {

// The argument is evaluated before the body runs, so errno still belongs to the call just made. A
// successful call need not reset errno, so the copy means something only after a result that
// reports failure.
template <typename Result>
Result Io_wrapper::record(Result result)
{
    m_errno = errno;
    return result;
}

int Io_wrapper::accept(int socket, sockaddr* address, socklen_t* address_length)
{
    return record(::accept(socket, address, address_length));
}
int Io_wrapper::bind(int socket, const sockaddr* address, socklen_t address_length)
{
    return record(::bind(socket, address, address_length));
}
int Io_wrapper::connect(int socket, const sockaddr* address, socklen_t address_length)
{
    return record(::connect(socket, address, address_length));
}
int Io_wrapper::fcntl(int fd, int command, int argument) { return record(::fcntl(fd, command, argument)); }
int Io_wrapper::listen(int socket, int backlog) { return record(::listen(socket, backlog)); }
ssize_t Io_wrapper::read(int fd, void* buffer, std::size_t size) { return record(::read(fd, buffer, size)); }
int Io_wrapper::poll(pollfd* fds, nfds_t count, int timeout_ms) { return record(::poll(fds, count, timeout_ms)); }
ssize_t Io_wrapper::write(int fd, const void* data, std::size_t size)
{
    // MSG_NOSIGNAL: a client must not be killed by SIGPIPE because the
    // execution manager went away, whatever the application did with the
    // signal. A pipe or file is written plainly.
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    // send() works on sockets alone. Only ENOTSOCK leads on to write(), so a socket failure such
    // as EPIPE is not tried a second time and reaches the caller as it is.
    if (sent < 0 && errno == ENOTSOCK) {
        return record(::write(fd, data, size));
    }
    return record(sent);
}
int Io_wrapper::socket(int domain, int type, int protocol) { return record(::socket(domain, type, protocol)); }
int Io_wrapper::close(int fd) { return record(::close(fd)); }
int Io_wrapper::unlink(const char* path) { return record(::unlink(path)); }
// Null means that the variable is not set; that is an answer, not a failure with an errno to look
// up.
const char* Io_wrapper::getenv(const char* name) { return record(static_cast<const char*>(std::getenv(name))); }
int Io_wrapper::chown(const char* path, uid_t user, gid_t group) { return record(::chown(path, user, group)); }
int Io_wrapper::chmod(const char* path, mode_t mode) { return record(::chmod(path, mode)); }
pid_t Io_wrapper::fork() { return record(::fork()); }
pid_t Io_wrapper::waitpid(pid_t pid, int* status, int options) { return record(::waitpid(pid, status, options)); }
// Returns only when the program could not be started.
int Io_wrapper::execvp(const char* file, char* const argv[]) { return record(::execvp(file, argv)); }
// Ends the process without running atexit handlers or flushing stdio buffers, so a forked child
// does not write out buffers copied from its parent.
void Io_wrapper::exit(int status) { ::_exit(status); }
int Io_wrapper::pipe(int fds[2]) { return record(::pipe(fds)); }
int Io_wrapper::sigprocmask(int how, const sigset_t* set, sigset_t* old_set)
{
    return record(::sigprocmask(how, set, old_set));
}
int Io_wrapper::sigaction(int signal, const struct sigaction* action, struct sigaction* old_action)
{
    return record(::sigaction(signal, action, old_action));
}
int Io_wrapper::sigaddset(sigset_t* set, int signal) { return record(::sigaddset(set, signal)); }
int Io_wrapper::setpgid(pid_t pid, pid_t group) { return record(::setpgid(pid, group)); }
int Io_wrapper::get_errno() { return m_errno; }
int Io_wrapper::killpg(pid_t group, int signal) { return record(::killpg(group, signal)); }
int Io_wrapper::pidfd_open(pid_t pid, unsigned int flags)
{
    // glibc 2.36 declares its pidfd_open without C linkage: the system call
    // itself.
    return record(static_cast<int>(::syscall(SYS_pidfd_open, pid, flags)));
}

} // namespace ara::exec::io
