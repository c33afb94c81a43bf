/*
 * Appends log lines to a file and reads them back as entries. The constructor refuses an unusable
 * path; each line is then a raw level byte, a space, the seconds since the logger was made and the
 * message, and `read_entries` relies on that layout. `level` filters on reading, not in
 * `write_line`.
 */
#include "service/install_log.h"

#include <array>
#include <iomanip>
#include <stdexcept>

#include "ara/log/logging.h"
#include "fs/file.h"

namespace ara::ucm::log {

std::uint8_t to_log_level(std::uint8_t value)
{
    if (value < 1 || value > 6) {
        throw std::invalid_argument("The value provided doesn't correspond to any log level");
    }
    return value;
}

namespace {

[[noreturn]] void refuse(const std::string& path)
{
    const std::string message = "Log file path is empty, invalid or not reachable: " + path;
    ara::log::LogError() << message;
    throw std::invalid_argument(message);
}

} // namespace

Logger::Logger(std::string file_path) : path(std::move(file_path)), start(std::chrono::steady_clock::now())
{
    if (path.empty()) {
        refuse(path);
    }
    try {
        fs::ensure_directory(path, true);
    } catch (const std::runtime_error&) {
        refuse(path);
    }
    {
        std::ofstream probe(path, std::ios::out | std::ios::app);
        if (!probe.is_open()) {
            refuse(path);
        }
    }
    out.open(path, std::ios::out | std::ios::app);
}

std::ostream& Logger::write_prefix(std::uint8_t line_level)
{
    const auto nanoseconds =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    const float seconds = static_cast<float>(nanoseconds) / 1e9F;
    out.put(static_cast<char>(line_level));
    out.put(' ');
    // Padded to 11 characters: 1.5 seconds become three spaces and 1.500000, so the messages line
    // up.
    out << std::fixed << std::setprecision(6) << std::setw(11) << static_cast<double>(seconds) << " - ";
    return out;
}

void Logger::write_line(std::uint8_t line_level, const std::string& message)
{
    write_prefix(line_level) << message << '\n';
    // `read_entries` opens the file through a stream of its own and would miss a line still in
    // this buffer.
    out.flush();
}

std::vector<LogEntry> Logger::read_entries() const
{
    std::vector<LogEntry> entries;
    std::ifstream in(path);
    if (!in.is_open()) {
        return entries;
    }
    const std::uint8_t current = level.load();
    char line_level = 0;
    std::array<char, 1024> buffer{};
    // The extraction skips whitespace, and with it any line end left over; the level bytes 1 to 6
    // are not whitespace, so they are never skipped. The `get` below then drops the space after
    // the level.
    while (in >> line_level) {
        in.get();
        if (!in.getline(buffer.data(), static_cast<std::streamsize>(buffer.size()))) {
            break;
        }
        // A higher number is a less urgent line: at level 3, lines of level 4 are left out.
        if (static_cast<std::uint8_t>(line_level) > current) {
            continue;
        }
        entries.push_back(LogEntry{static_cast<std::uint8_t>(line_level), buffer.data()});
    }
    return entries;
}

} // namespace ara::ucm::log
