#pragma once

// Helpers shared by the tests of this library: a temporary directory, a log
// capture, an accounting object with settable budget, and the sqlite3 CLI.

#include <array>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "ara/log/common.h"
#include "configuration_helper/server_configuration_manager.h"
#include "kvs_backend/accounting.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/temp_dir.h"

namespace kvbackend_test {

using nx::testing::Log_capture;
using nx::testing::Temp_dir;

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

} // namespace kvbackend_test
