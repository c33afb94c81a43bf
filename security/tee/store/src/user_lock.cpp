#include "user_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace nx::tee::store {

namespace {

// Beside where named semaphores live, one file per user.
constexpr const char* lock_format = "/dev/shm/tee-secure-storage.%d.lock";

} // namespace

bool User_lock::acquire()
{
    if (m_fd < 0) {
        char path[96];
        std::snprintf(path, sizeof path, lock_format, static_cast<int>(::getuid()));
        // Never through a link another user placed there.
        m_fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_fd < 0) {
            return false;
        }
    }
    while (::flock(m_fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            return false;
        }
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
