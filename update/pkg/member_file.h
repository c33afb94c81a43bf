#pragma once

// The one file a tar member is written into. It never follows a symbolic
// link at the final name and never leaves a write half done without saying
// so: every call either did all it was asked or throws std::runtime_error.

#include <cstddef>
#include <cstdint>
#include <string>

namespace ara::ucm::pkg {

class Member_file {
public:
    // Creates or truncates the file.
    explicit Member_file(std::string path);
    ~Member_file();
    Member_file(const Member_file&) = delete;
    Member_file& operator=(const Member_file&) = delete;

    void write(const std::uint8_t* data, std::size_t length);
    void close();
    const std::string& get_path() const { return path; }

private:
    std::string path;
    int descriptor = -1;
};

} // namespace ara::ucm::pkg
