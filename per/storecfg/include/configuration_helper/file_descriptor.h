#pragma once

#include <string>

namespace configuration_helper {

// Owns one file descriptor; closes it on destruction.
class File_descriptor {
public:
    // Takes ownership; -1 raises std::system_error with the current errno.
    explicit File_descriptor(int descriptor);
    // Opens without creating (callers pass O_RDONLY or O_RDWR).
    File_descriptor(const std::string& path, int flags);
    ~File_descriptor();

    File_descriptor(const File_descriptor&) = delete;
    File_descriptor& operator=(const File_descriptor&) = delete;
    File_descriptor(File_descriptor&& other) noexcept;
    File_descriptor& operator=(File_descriptor&& other) noexcept;

    int get_raw() const noexcept { return m_fd; }

private:
    int m_fd = -1;
};

} // namespace configuration_helper
