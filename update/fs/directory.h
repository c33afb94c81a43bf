#pragma once

// An open directory with the names of its entries and of its
// sub-directories, in the order the system returned them.

#include <dirent.h>
#include <sys/types.h>

#include <cstdint>
#include <istream>

#include <memory>
#include <string>
#include <vector>

namespace ara::ucm::fs {

class Directory {
public:
    explicit Directory(std::string path);

    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;

    void read_entries();
    const std::vector<std::string>& get_entries() const { return entries; }
    const std::vector<std::string>& get_subdirectories() const { return subdirectories; }
    bool has_subdirectories() const { return !subdirectories.empty(); }
    // A regular file of this directory, opened for reading; symbolic links
    // are refused.
    std::unique_ptr<std::istream> open_file(const std::string& name) const;

private:
    struct Closer {
        void operator()(DIR* handle) const { ::closedir(handle); }
    };

    std::string path;
    std::unique_ptr<DIR, Closer> handle;
    std::vector<std::string> entries;
    std::vector<std::string> subdirectories;
};

// The owner of one open descriptor, used to push data to storage.
enum class Descriptor_mode : std::uint8_t { read = 0, write = 1, read_write = 2 };

} // namespace ara::ucm::fs

namespace ara::ucm {

using Descriptor_mode = fs::Descriptor_mode;

class Descriptor {
public:
    Descriptor(const std::string& path, Descriptor_mode mode);
    virtual ~Descriptor();
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int fsync();
    // One read or write call each; the answer is that of the call.
    ssize_t read(void* buffer, std::size_t size);
    ssize_t write(const void* buffer, std::size_t size);

private:
    int descriptor;
};

} // namespace ara::ucm
