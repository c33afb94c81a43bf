#pragma once

// The status calls of the file-system layer, replaceable as a whole.

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace ara::ucm::os {

class Syscalls {
public:
    virtual ~Syscalls() = default;
    virtual int stat(const std::string& path, struct ::stat* record) = 0;
    virtual int lstat(const std::string& path, struct ::stat* record) = 0;
    virtual ssize_t readlink(const std::string& path, char* buffer, std::size_t size) = 0;
};

class Linux_syscalls final : public Syscalls {
public:
    int stat(const std::string& path, struct ::stat* record) override;
    int lstat(const std::string& path, struct ::stat* record) override;
    ssize_t readlink(const std::string& path, char* buffer, std::size_t size) override;
};

} // namespace ara::ucm::os
