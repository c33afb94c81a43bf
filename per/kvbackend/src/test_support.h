#pragma once

// Helpers shared by the tests of this library: a temporary directory, a log
// capture, an accounting object with settable budget, and the sqlite3 CLI.

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "ara/log/common.h"
#include "configuration_helper/logger.h"
#include "configuration_helper/server_configuration_manager.h"
#include "kvs_backend/accounting.h"
#include "oz/plk/log/capture.h"

namespace kvbackend_test {

class Temp_dir {
public:
    Temp_dir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kvbackend_test_XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        m_path = pattern;
    }
    ~Temp_dir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    Temp_dir(const Temp_dir&) = delete;
    Temp_dir& operator=(const Temp_dir&) = delete;

    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

class Log_capture {
public:
    Log_capture()
    {
        configuration_helper::initialize_logging("TEST", "kvbackend tests", ara::log::LogLevel::kVerbose,
                                                 static_cast<ara::log::LogMode>(0));
        oz::plk::log::set_capture([this](const oz::plk::log::Record& record) {
            std::lock_guard lock(m_mutex);
            m_records.push_back(record);
        });
    }
    ~Log_capture() { oz::plk::log::set_capture({}); }
    Log_capture(const Log_capture&) = delete;
    Log_capture& operator=(const Log_capture&) = delete;

    std::size_t count(ara::log::LogLevel level, const std::string& text) const
    {
        std::lock_guard lock(m_mutex);
        return static_cast<std::size_t>(std::count_if(m_records.begin(), m_records.end(), [&](const auto& record) {
            return record.level == level && record.text == text && record.context_id == "PM";
        }));
    }
    bool contains(ara::log::LogLevel level, const std::string& text) const { return count(level, text) > 0; }
    bool contains_prefix(ara::log::LogLevel level, const std::string& prefix) const
    {
        std::lock_guard lock(m_mutex);
        return std::any_of(m_records.begin(), m_records.end(), [&](const auto& record) {
            return record.level == level && record.text.rfind(prefix, 0) == 0;
        });
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_records.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<oz::plk::log::Record> m_records;
};

// The daemon's accounting reduced to counters and a settable budget.
class Test_accounting : public kvs_backend::Accounting {
public:
    std::uint64_t bytes_left() override { return budget; }
    void count_written_bytes(std::uint64_t bytes) override
    {
        written += bytes;
        ++reports;
    }
    void count_read_bytes(std::uint64_t bytes) override { read += bytes; }
    void count_set_value() override { ++set_value_count; }
    bool is_read_only() override { return read_only; }

    std::uint64_t budget = std::numeric_limits<std::uint64_t>::max();
    bool read_only = false;
    std::uint64_t written = 0;
    std::uint64_t read = 0;
    std::uint64_t set_value_count = 0;
    std::uint64_t reports = 0;
};

// The daemon configuration with both database directories writable.
inline void writable_configuration()
{
    auto& configuration = configuration_helper::ServerConfigurationManager::get_instance();
    configuration.read_only_state = false;
    configuration.secondary_db_read_only = false;
}

// Output of the sqlite3 command-line shell for one statement on a file.
inline std::string sqlite3_cli(const std::string& database, const std::string& sql)
{
    std::string const command = "sqlite3 -batch '" + database + "' \"" + sql + "\" 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        throw std::runtime_error("popen failed");
    }
    std::string output;
    std::array<char, 4096> buffer{};
    std::size_t got = 0;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        output.append(buffer.data(), got);
    }
    ::pclose(pipe);
    while (!output.empty() && output.back() == '\n') {
        output.pop_back();
    }
    return output;
}

inline std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

}  // namespace kvbackend_test
