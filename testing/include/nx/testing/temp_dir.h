#pragma once

// A fresh folder under the system's temporary directory, removed with all
// it holds when the object goes, and small file helpers for tests.

#include <string>

namespace nx::testing {

class Temp_dir {
public:
    // The folder is "<temp>/<prefix>XXXXXX"; throws std::runtime_error when it
    // cannot be made.
    explicit Temp_dir(const std::string& prefix = "nx_test_");
    ~Temp_dir();
    Temp_dir(const Temp_dir&) = delete;
    Temp_dir& operator=(const Temp_dir&) = delete;

    const std::string& path() const { return m_path; }
    // "<folder>/<name>".
    std::string file(const std::string& name) const { return m_path + "/" + name; }
    // Writes `content` to "<folder>/<name>" and returns that path.
    std::string write(const std::string& name, const std::string& content) const;

private:
    std::string m_path;
};

// Replaces the file's content.
void write_file(const std::string& path, const std::string& content);
// The whole file; empty when it cannot be read.
std::string read_file(const std::string& path);
bool exists(const std::string& path);

} // namespace nx::testing
