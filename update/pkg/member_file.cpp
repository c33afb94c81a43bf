#include "pkg/member_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "fs/os_error.h"

namespace ara::ucm::pkg {

namespace {

constexpr std::size_t collect_size = 65536;

} // namespace

Member_file::Member_file(std::string file_path) : path(std::move(file_path))
{
    pending.reserve(collect_size);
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
    pending.insert(pending.end(), data, data + length);
    if (pending.size() >= collect_size) {
        write_out();
    }
}

void Member_file::write_out()
{
    const std::uint8_t* data = pending.data();
    std::size_t length = pending.size();
    while (length > 0) {
        const ssize_t done = ::write(descriptor, data, length);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            throw std::runtime_error(append_os_error("Tar_inflater: cannot write " + path));
        }
        data += done;
        length -= static_cast<std::size_t>(done);
        written += static_cast<std::uint64_t>(done);
    }
    pending.clear();
}

void Member_file::close()
{
    if (descriptor < 0) {
        return;
    }
    write_out();
    const int closing = descriptor;
    descriptor = -1;
    if (::close(closing) != 0) {
        throw std::runtime_error(append_os_error("Tar_inflater: cannot write " + path));
    }
}

} // namespace ara::ucm::pkg
