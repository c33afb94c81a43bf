// SIGCHLD, SIGTERM and SIGINT become records on a self-pipe that the main
// loop polls. SIGCHLD is blocked except while the loop waits, so it never
// interrupts real work; a stop signal may come at any time and only writes
// its record, which wakes the wait at once.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "ara/exec/transport.h"
#include "em_logger.h"
#include "self_pipe_listener.h"
#include "state_manager.h"
#include "wait_seam.h"

namespace ara::exec {
namespace detail {
namespace {

// Only the loop's thread runs the hook; only tests set it, between turns.
std::function<void()> after_poll_hook;

} // namespace

void set_after_poll_hook(std::function<void()> hook) { after_poll_hook = std::move(hook); }

} // namespace detail

namespace {

// Lock-free, so the handler can run at any point of the loop.
std::atomic<int> published_write_fd{-1};

constexpr std::size_t record_size = sizeof(siginfo_t);

std::system_error failure(int error, const char* text)
{
    return std::system_error(error, std::system_category(), text);
}

} // namespace

void publish_self_pipe(int write_fd) { published_write_fd.store(write_fd); }

void self_pipe_handler(int, siginfo_t* info, void*)
{
    const int saved = errno;
    const int fd = published_write_fd.load();
    if (fd >= 0) {
        // With the pipe full the record is dropped: one is enough to make
        // the loop collect every ended child.
        [[maybe_unused]] const auto written = ::write(fd, info, record_size);
    }
    errno = saved;
}

Self_pipe_listener::Self_pipe_listener(std::unique_ptr<io::Io_wrapper_interface> io) : m_io(std::move(io))
{
    if (!m_io) {
        m_io = std::make_unique<io::Io_wrapper>();
    }
}

unsigned Self_pipe_listener::handle_input()
{
    siginfo_t record{};
    const ssize_t count = m_io->read(m_pipe_fd, &record, record_size);
    if (count < 0) {
        const int error = m_io->get_errno();
        if (error == EAGAIN || error == EINTR) {
            return 0;
        }
        throw failure(error, "read(m_pipe_fd) failed.");
    }
    unsigned result = 128;
    if (count == 0) {
        EM_LOG(debug, "EOF from self-pipe");
        result = 0;
    } else if (static_cast<std::size_t>(count) != record_size) {
        EM_LOG(debug, "Partial data from self-pipe (" + std::to_string(count) + ")");
        result = 1;
    } else if (record.si_signo == SIGTERM || record.si_signo == SIGINT) {
        EM_LOG(info, "Stopping on signal " + std::to_string(record.si_signo));
        m_stop_requested = true;
        return result;
    }
    EM_LOG(debug,
           "Info from self-pipe: PID " + std::to_string(record.si_pid) +
               " terminated, si_status=" + std::to_string(record.si_status));
    return result;
}

void State_manager::setup_sigchld_handler()
{
    EM_LOG(debug, "setup_sigchld_handler!");
    // The manager owns the pair only once every step has succeeded: the
    // guards close it on a failure, and descriptors closed here must not be
    // closed again when the manager goes, by then they may be another's.
    int fds[2] = {-1, -1};
    if (io->pipe(fds) != 0) {
        throw failure(io->get_errno(), "pipe() failed.");
    }
    File_cleanup read_guard(fds[0]);
    File_cleanup write_guard(fds[1]);
    for (const int fd : fds) {
        int flags = io->fcntl(fd, F_GETFL, 0);
        if (flags == -1 || io->fcntl(fd, F_SETFL, flags | O_NONBLOCK) == -1) {
            throw failure(io->get_errno(), "fcntl() failed.");
        }
        flags = io->fcntl(fd, F_GETFD, 0);
        if (flags == -1 || io->fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == -1) {
            throw failure(io->get_errno(), "fcntl() failed.");
        }
    }
    sigset_t block;
    sigemptyset(&block);
    io->sigaddset(&block, SIGCHLD);
    sigset_t previous;
    sigemptyset(&previous);
    if (io->sigprocmask(SIG_BLOCK, &block, &previous) != 0) {
        throw failure(io->get_errno(), "sigprocmask() failed.");
    }
    struct sigaction action {};
    action.sa_sigaction = self_pipe_handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO;
    self_pipe_listener.attach(fds[0]);
    poll_util.add_socket(&self_pipe_listener);
    publish_self_pipe(fds[1]);
    if (io->sigaction(SIGCHLD, &action, nullptr) != 0) {
        const int error = io->get_errno();
        // Undone before the guards close the pair, so that no handler
        // writes to it and no poll watches it.
        publish_self_pipe(-1);
        poll_util.remove_socket(&self_pipe_listener);
        self_pipe_listener.attach(-1);
        // And the mask as it was: with nothing set up, SIGCHLD would stay
        // blocked until the manager goes.
        ::sigprocmask(SIG_SETMASK, &previous, nullptr);
        throw failure(error, "sigaction(SIGCHLD) failed.");
    }
    self_pipe_fds[0] = fds[0];
    self_pipe_fds[1] = fds[1];
    read_guard = -1;
    write_guard = -1;
}

unsigned State_manager::wait_for_events(int timeout_ms)
{
    sigset_t chld;
    sigemptyset(&chld);
    if (io->sigaddset(&chld, SIGCHLD) != 0) {
        throw failure(io->get_errno(), "sigaddset() failed.");
    }
    sigset_t previous;
    if (io->sigprocmask(SIG_UNBLOCK, &chld, &previous) != 0) {
        throw failure(io->get_errno(), "sigprocmask() failed.");
    }
    std::unique_ptr<io::Io_wrapper_interface> poll_io;
    try {
        const auto n = poll_util.wait_for_events(timeout_ms, poll_io);
        // A child that ends here writes its record after the poll looked:
        // the pipe is read in a later poll (see wait_for_pid).
        if (detail::after_poll_hook) {
            detail::after_poll_hook();
        }
        ::sigprocmask(SIG_SETMASK, &previous, nullptr);
        return n;
    } catch (...) {
        ::sigprocmask(SIG_SETMASK, &previous, nullptr);
        throw;
    }
}

void State_manager::remove_sigchld_handler()
{
    ::signal(SIGCHLD, SIG_IGN);
    sigset_t chld;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    ::sigprocmask(SIG_UNBLOCK, &chld, nullptr);
    publish_self_pipe(-1);
    poll_util.remove_socket(&self_pipe_listener);
    self_pipe_listener.attach(-1);
    for (const int fd : self_pipe_fds) {
        if (fd != -1) {
            ::close(fd);
        }
    }
    self_pipe_fds[0] = self_pipe_fds[1] = -1;
}

void State_manager::setup_signal_handlers()
{
    // SIGTERM and SIGINT end the loop through the self-pipe, so that the
    // manager is destroyed and its socket files removed; the units keep
    // running.
    struct sigaction stop {};
    stop.sa_sigaction = self_pipe_handler;
    sigemptyset(&stop.sa_mask);
    stop.sa_flags = SA_SIGINFO | SA_RESTART;
    if (::sigaction(SIGTERM, &stop, nullptr) != 0 || ::sigaction(SIGINT, &stop, nullptr) != 0) {
        EM_LOG(info, "sigaction() failed");
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    if (::sigaction(SIGPIPE, &ignore, nullptr) != 0) {
        EM_LOG(info, "sigaction() failed");
    }
}

} // namespace ara::exec
