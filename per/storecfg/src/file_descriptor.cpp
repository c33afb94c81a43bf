/*
 * Ties an open descriptor to an object's lifetime, with -1 marking an object that owns nothing.
 * Construction either yields a valid descriptor or throws.
 */
#include "configuration_helper/file_descriptor.h"

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "ara/log/logger.h"
#include "configuration_helper/logger.h"

namespace configuration_helper {

File_descriptor::File_descriptor(int descriptor) : m_fd(descriptor)
{
    // Reads errno from the call that produced the descriptor, so nothing may run in between that
    // could change it.
    if (m_fd == -1) {
        throw std::system_error(errno, std::system_category(), "File_descriptor::File_descriptor(int)");
    }
}

File_descriptor::File_descriptor(const std::string& path, int flags) : File_descriptor(::open(path.c_str(), flags)) {}

File_descriptor::~File_descriptor()
{
    if (m_fd != -1 && ::close(m_fd) != 0) {
        const int error = errno;
        get_logger().LogError() << "File_descriptor::close(m_fd) failed with error"
                                << ": " << std::strerror(error);
    }
}

File_descriptor::File_descriptor(File_descriptor&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }

// Swapping leaves the old descriptor to the destructor of the other object, and self-assignment
// changes nothing.
File_descriptor& File_descriptor::operator=(File_descriptor&& other) noexcept
{
    std::swap(m_fd, other.m_fd);
    return *this;
}

} // namespace configuration_helper
