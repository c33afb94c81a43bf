#include "user_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

namespace nx::tee::store {

namespace {

using Clock = std::chrono::steady_clock;
using Kind = User_lock::Outcome::Kind;

// Beside where named semaphores live, one pair of files per user.
constexpr const char* lock_format = "/dev/shm/tee-secure-storage.%d.lock";
constexpr const char* gate_format = "/dev/shm/tee-secure-storage.%d.gate";

// Whoever waits at the gate polls the lock often: nobody else may take it
// meanwhile, so each poll it misses leaves the TEE idle.
constexpr auto gate_poll = std::chrono::milliseconds(5);
constexpr auto lock_poll = std::chrono::milliseconds(1);

std::string path_of(const char* format)
{
    char path[96];
    std::snprintf(path, sizeof path, format, static_cast<int>(::getuid()));
    return path;
}

// The user's own file at `format`, or -1 with `reason` filled in.
int open_own(const char* format, std::string& reason)
{
    const std::string path = path_of(format);
    // Never through a link another user placed there.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        reason = "the user's lock file " + path + " cannot be opened: " + std::strerror(errno);
        return -1;
    }
    // The folder is everyone's: a file of this name that another user
    // made, or that others may open, could be locked against us.
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::getuid() ||
        (status.st_mode & 077) != 0) {
        ::close(fd);
        reason = "the user's lock file " + path + " is not the user's alone";
        return -1;
    }
    return fd;
}

// Polls for the flock of `fd` until `deadline`.
User_lock::Outcome take(int fd, const char* format, Clock::time_point deadline, std::chrono::milliseconds poll)
{
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return {Kind::refused, "the user's lock file " + path_of(format) + " cannot be locked: " +
                                       std::strerror(errno)};
        }
        if (Clock::now() >= deadline) {
            return {Kind::late, {}};
        }
        std::this_thread::sleep_for(poll);
    }
    return {Kind::taken, {}};
}

} // namespace

User_lock::Outcome User_lock::acquire(std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    Outcome outcome;
    // Both files or neither, so that close finds what is open.
    if (m_fd < 0) {
        const int gate = open_own(gate_format, outcome.reason);
        if (gate < 0) {
            return outcome;
        }
        const int fd = open_own(lock_format, outcome.reason);
        if (fd < 0) {
            ::close(gate);
            return outcome;
        }
        m_gate_fd = gate;
        m_fd = fd;
    }
    outcome = take(m_gate_fd, gate_format, deadline, gate_poll);
    if (outcome.kind != Kind::taken) {
        return outcome;
    }
    outcome = take(m_fd, lock_format, deadline, lock_poll);
    // Taken or not, the next in line may come through the gate now.
    ::flock(m_gate_fd, LOCK_UN);
    return outcome;
}

void User_lock::release()
{
    if (m_fd >= 0) {
        ::flock(m_fd, LOCK_UN);
    }
}

void User_lock::close()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (m_gate_fd >= 0) {
        ::close(m_gate_fd);
        m_gate_fd = -1;
    }
}

} // namespace nx::tee::store
