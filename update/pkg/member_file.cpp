/*
 * Owns one descriptor from construction until close() or the destructor, whichever comes first; -1
 * means that nothing is left to close. Callers need close() to learn of a late error, since the
 * destructor ignores its result.
 */
#include "pkg/member_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "fs/os_error.h"

namespace ara::ucm::pkg {

Member_file::Member_file(std::string file_path) : path(std::move(file_path))
{
    descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (descriptor < 0) {
        throw std::runtime_error(append_os_error("Tar_inflater: cannot open " + path));
    }
}

Member_file::~Member_file()
{
    if (descriptor >= 0) {
        ::close(descriptor);
    }
}

void Member_file::write(const std::uint8_t* data, std::size_t length)
{
    while (length > 0) {
        // A write may be partial: of 1000 bytes 600 may go out, and the loop continues with the
        // other 400.
        const ssize_t written = ::write(descriptor, data, length);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            throw std::runtime_error(append_os_error("Tar_inflater: cannot write " + path));
        }
        data += written;
        length -= static_cast<std::size_t>(written);
    }
}

void Member_file::close()
{
    const int closing = descriptor;
    // Cleared before the call, so that the destructor cannot close the same number again after a
    // throw.
    descriptor = -1;
    if (::close(closing) != 0) {
        throw std::runtime_error(append_os_error("Tar_inflater: cannot write " + path));
    }
}

} // namespace ara::ucm::pkg
