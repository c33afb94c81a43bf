#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ara/log/common.h"

namespace kvstore_test {

// A fresh directory under the system temp dir, removed with its content.
class Temp_dir {
public:
    Temp_dir();
    ~Temp_dir();
    Temp_dir(const Temp_dir&) = delete;
    Temp_dir& operator=(const Temp_dir&) = delete;
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

void write_file(const std::string& path, const std::string& content);
std::string read_file(const std::string& path);
bool exists(const std::string& path);

// Runs a shell command; returns its standard output, sets the exit status.
std::string run(const std::string& command, int* status = nullptr);
bool have_tool(const std::string& name);
// Single-quoted for the shell.
std::string shell_quote(const std::string& text);

// Collects every persistency log line while alive.
class Log_capture {
public:
    struct Line {
        ara::log::LogLevel level;
        std::string text;
    };
    Log_capture();
    ~Log_capture();
    std::vector<Line> lines() const;
    bool contains(ara::log::LogLevel level, const std::string& text) const;
    bool contains_text(const std::string& text) const;

private:
    mutable std::mutex m_mutex;
    std::vector<Line> m_lines;
};

// Runs fn in a forked child with uid/gid 65534 (nobody); returns the child's
// exit status (0 when fn returned true).
int run_as_nobody(const std::function<bool()>& fn);

}  // namespace kvstore_test
