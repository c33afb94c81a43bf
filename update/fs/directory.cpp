#include "fs/directory.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include "ara/log/logging.h"
#include "fs/file.h"
#include "fs/os_error.h"
#include "fs/path.h"

namespace ara::ucm::fs {

namespace {

std::string quoted(const std::string& text)
{
    return text.empty() ? std::string{} : " '" + text + "'";
}

} // namespace

Directory::Directory(std::string path_text) : path(std::move(path_text)), handle(::opendir(path.c_str()))
{
    if (!handle) {
        throw std::runtime_error(append_os_error("Directory: Failed to open directory" + quoted(path)));
    }
    read_entries();
}

void Directory::read_entries()
{
    entries.clear();
    subdirectories.clear();
    ::rewinddir(handle.get());
    while (const dirent* entry = ::readdir(handle.get())) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            entries.push_back(name);
        }
    }
    for (const auto& name : entries) {
        if (File(path, name).is_directory()) {
            subdirectories.push_back(name);
        }
    }
}

std::unique_ptr<std::istream> Directory::open_file(const std::string& name) const
{
    const File file(path, name);
    if (!file.is_regular_file()) {
        throw std::runtime_error("Directory: Failed to open stream for file:" + quoted(name));
    }
    return std::make_unique<std::ifstream>(file.get_path());
}

} // namespace ara::ucm::fs

namespace ara::ucm {

namespace {

int flags_of(Descriptor_mode mode)
{
    switch (mode) {
    case Descriptor_mode::read:
        return O_RDONLY;
    case Descriptor_mode::write:
        return O_WRONLY;
    default:
        return O_RDWR;
    }
}

} // namespace

Descriptor::Descriptor(const std::string& path, Descriptor_mode mode) : descriptor(::open(path.c_str(), flags_of(mode)))
{
    if (descriptor < 0) {
        throw std::runtime_error(
            append_os_error("Descriptor: Failed to open file" + (path.empty() ? std::string{} : " '" + path + "'")));
    }
}

Descriptor::~Descriptor()
{
    if (::close(descriptor) == -1) {
        ara::log::LogError() << "Descriptor: Failed to close file: " << last_os_error_message();
    }
}

int Descriptor::fsync()
{
    return ::fsync(descriptor);
}

ssize_t Descriptor::read(void* buffer, std::size_t size)
{
    return ::read(descriptor, buffer, size);
}

ssize_t Descriptor::write(const void* buffer, std::size_t size)
{
    return ::write(descriptor, buffer, size);
}

} // namespace ara::ucm
