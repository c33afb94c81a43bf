/*
 * Runs its checks in order and returns the reason of the first that fails, or an empty string.
 */
#include "trusted_library.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace oz::com::service::plugin {

std::string untrusted_library_reason(const std::string& path)
{
    if (path.empty() || path.front() != '/') {
        return "not an absolute path";
    }
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return std::strerror(errno);
    }
    if (!S_ISREG(status.st_mode)) {
        return "not a regular file";
    }
    if (status.st_uid != 0 && status.st_uid != ::geteuid()) {
        return "owned by another user";
    }
    // One of the two bits is enough: mode 0775 is refused for its group write bit, 0755 passes.
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return "writable by group or others";
    }
    return {};
}

} // namespace oz::com::service::plugin
