#pragma once

// The installation log of one session: a line per message, each starting
// with the level as one raw byte and the seconds since the log was opened.
// The level filters only what is read back, never what is written.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "ara/ucm/types.h"

namespace ara::ucm::log {

// The level itself when it is 1 (fatal) to 6 (verbose); std::invalid_argument
// otherwise.
std::uint8_t to_log_level(std::uint8_t level);

class Logger {
public:
    // Creates missing directories; std::invalid_argument when the file
    // cannot be opened for appending.
    explicit Logger(std::string path);

    // Writes level byte, blank, elapsed time and " - "; the caller writes
    // the message, a newline and flushes.
    std::ostream& write_prefix(std::uint8_t level);
    // write_prefix, the message and a newline, flushed.
    void write_line(std::uint8_t level, const std::string& message);
    std::vector<LogEntry> read_entries() const;

    std::uint8_t get_level() const { return level.load(); }
    void set_level(std::uint8_t value) { level.store(value); }
    const std::string& get_path() const { return path; }

private:
    std::string path;
    std::ofstream out;
    std::atomic<std::uint8_t> level{4};
    std::chrono::steady_clock::time_point start;
};

} // namespace ara::ucm::log
