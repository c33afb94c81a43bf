#pragma once

// The one file a tar member is written into. It never follows a symbolic
// link at the final name and never leaves a write half done without saying
// so: every call either did all it was asked or throws std::runtime_error.
// Data are collected up to 64 KiB before they go to the system, so a member
// costs a system call per 128 tar blocks rather than per block; close hands
// on the rest and reports its failure like a write.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

    // Bytes handed to the system so far.
    std::uint64_t get_written() const { return written; }

private:
    void write_out();

    std::string path;
    int descriptor = -1;
    std::vector<std::uint8_t> pending;
    std::uint64_t written = 0;
};

} // namespace ara::ucm::pkg
