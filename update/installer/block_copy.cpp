/*
 * Copies a file onto an existing block device in chunks of 1 MiB and reports success only after
 * the data has been synced and the device closed without error. Failures come back as false with a
 * text in error; by then part of the target may already be overwritten.
 */
#include "installer/block_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "fs/os_error.h"

namespace ara::ucm::fs {

namespace {

constexpr std::size_t chunk = 1 << 20;

// Owns one descriptor and closes it on every way out. Copying is ruled out because two owners
// would close the same number twice.
class Fd {
public:
    Fd(const std::string& path, int flags) : fd(::open(path.c_str(), flags | O_CLOEXEC)) {}
    ~Fd()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd; }
    // The close result counts: a deferred write error shows there.
    int close()
    {
        const int result = ::close(fd);
        // Marks the descriptor as gone, even after a failed close, so the destructor does not
        // close it again.
        fd = -1;
        return result;
    }

private:
    int fd;
};

bool write_all(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        // A write may take only part of the data; the loop goes on with the rest.
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

} // namespace

bool is_block_device(const std::string& path)
{
    struct ::stat record {};
    // stat follows links, so a link to a block device is accepted too.
    return ::stat(path.c_str(), &record) == 0 && S_ISBLK(record.st_mode);
}

bool copy_to_block_device(const std::string& source, const std::string& target, std::string& error)
{
    if (!is_block_device(target)) {
        error = "'" + target + "' is not a block device";
        return false;
    }
    Fd in(source, O_RDONLY);
    if (in.get() < 0) {
        error = append_os_error("cannot open '" + source + "'");
        return false;
    }
    Fd out(target, O_WRONLY);
    if (out.get() < 0) {
        error = append_os_error("cannot open '" + target + "'");
        return false;
    }
    std::vector<char> buffer(chunk);
    while (true) {
        const ssize_t count = ::read(in.get(), buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            error = append_os_error("cannot read '" + source + "'");
            return false;
        }
        if (count == 0) {
            break;
        }
        if (!write_all(out.get(), buffer.data(), static_cast<std::size_t>(count))) {
            error = append_os_error("cannot write '" + target + "'");
            return false;
        }
    }
    // If fsync fails, close is not reached here and the destructor does it.
    if (::fsync(out.get()) != 0 || out.close() != 0) {
        error = append_os_error("cannot sync '" + target + "'");
        return false;
    }
    return true;
}

} // namespace ara::ucm::fs
