#include "test_support.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <sys/wait.h>
#include <unistd.h>

#include "ara/log/logging.h"
#include "oz/plk/log/capture.h"

namespace kvstore_test {

Temp_dir::Temp_dir()
{
    std::string pattern = std::filesystem::temp_directory_path().string() + "/kvstore_test.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    m_path = pattern;
}

Temp_dir::~Temp_dir()
{
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

void write_file(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool exists(const std::string& path) { return std::filesystem::exists(path); }

std::string run(const std::string& command, int* status)
{
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        throw std::runtime_error("popen failed");
    }
    std::array<char, 4096> buffer{};
    std::size_t count = 0;
    while ((count = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        output.append(buffer.data(), count);
    }
    const int result = ::pclose(pipe);
    if (status != nullptr) {
        *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
    }
    return output;
}

bool have_tool(const std::string& name)
{
    int status = 0;
    run("command -v " + name + " >/dev/null 2>&1", &status);
    return status == 0;
}

std::string shell_quote(const std::string& text)
{
    std::string result = "'";
    for (char c : text) {
        if (c == '\'') {
            result += "'\\''";
        } else {
            result += c;
        }
    }
    return result + "'";
}

Log_capture::Log_capture()
{
    // Every level reaches the capture; no sink prints anything.
    ara::log::InitLogging("KVST", "kvstore tests", ara::log::LogLevel::kVerbose, static_cast<ara::log::LogMode>(0));
    oz::plk::log::set_capture([this](const oz::plk::log::Record& record) {
        std::lock_guard lock(m_mutex);
        m_lines.push_back({record.level, record.text});
    });
}

Log_capture::~Log_capture() { oz::plk::log::set_capture({}); }

std::vector<Log_capture::Line> Log_capture::lines() const
{
    std::lock_guard lock(m_mutex);
    return m_lines;
}

bool Log_capture::contains(ara::log::LogLevel level, const std::string& text) const
{
    for (const auto& line : lines()) {
        if (line.level == level && line.text.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

bool Log_capture::contains_text(const std::string& text) const
{
    for (const auto& line : lines()) {
        if (line.text.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

int run_as_nobody(const std::function<bool()>& fn)
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(3);
        }
        bool ok = false;
        try {
            ok = fn();
        } catch (...) {
            ::_exit(4);
        }
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace kvstore_test
