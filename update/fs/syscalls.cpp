#include "fs/syscalls.h"

#include <unistd.h>

namespace ara::ucm::os {

int Linux_syscalls::stat(const std::string& path, struct ::stat* record)
{
    return record == nullptr ? -1 : ::stat(path.c_str(), record);
}

int Linux_syscalls::lstat(const std::string& path, struct ::stat* record)
{
    return record == nullptr ? -1 : ::lstat(path.c_str(), record);
}

ssize_t Linux_syscalls::readlink(const std::string& path, char* buffer, std::size_t size)
{
    return buffer == nullptr ? -1 : ::readlink(path.c_str(), buffer, size);
}

} // namespace ara::ucm::os
