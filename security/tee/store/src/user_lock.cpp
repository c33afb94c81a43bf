#include "user_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>

namespace nx::tee::store {

namespace {

// Beside where named semaphores live, one file per user.
constexpr const char* lock_format = "/dev/shm/tee-secure-storage.%d.lock";

} // namespace

bool User_lock::acquire(std::chrono::milliseconds limit)
{
    if (m_fd < 0) {
        char path[96];
        std::snprintf(path, sizeof path, lock_format, static_cast<int>(::getuid()));
        // Never through a link another user placed there.
        const int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            return false;
        }
        // The folder is everyone's: a file of this name that another user
        // made, or that others may open, could be locked against us.
        struct stat status {};
        if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::getuid() ||
            (status.st_mode & 077) != 0) {
            ::close(fd);
            return false;
        }
        m_fd = fd;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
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
}

} // namespace nx::tee::store
