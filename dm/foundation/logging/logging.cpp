#include "oz/dm/foundation/logging.h"

#include <atomic>
#include <charconv>
#include <string>

#include "ara/log/logging.h"
#include "ara/log/logstream.h"
#include "oz/plk/log/line.h"

namespace oz::dm::foundation {

namespace {

std::atomic<ara::log::Logger*> the_default_logger{nullptr};

void write(ara::log::LogLevel level, const ara::log::Logger& logger, const std::string& line)
{
    // One complete line per stream, so lines of several threads never mix.
    const std::string text = line + " ";
    ara::log::LogStream stream(level, logger);
    stream << text.c_str();
}

} // namespace

void init_logging()
{
    ara::log::InitLogging("DIAG", "Diagnostic Management", ara::log::LogLevel::kInfo, ara::log::LogMode::kRemote, "");
    the_default_logger.store(&ara::log::CreateLogger("DM", "Default logger"));
}

ara::log::Logger& default_logger()
{
    ara::log::Logger* logger = the_default_logger.load();
    if (logger == nullptr) {
        logger = &ara::log::CreateLogger("DM", "Default logger");
        the_default_logger.store(logger);
    }
    return *logger;
}

std::string source_file_name(const char* path) { return base_name_in(path); }

std::string format_log_message(const std::string& message, const char* function, const std::string& file, unsigned line)
{
    return message + " " + function + " " + file + " " + std::to_string(line);
}

void write_composed(ara::log::LogLevel level, const ara::log::Logger& logger, std::string_view message,
                    std::string_view function, std::string_view file, unsigned line)
{
    // Up to a NUL byte, as a stream given the text would take it: only the
    // message can hold one, and the line cut there is that part of it alone.
    if (const std::size_t nul = message.find('\0'); nul != std::string_view::npos) {
        oz::plk::log::write_line(logger, level, message.substr(0, nul));
        return;
    }
    write_composed_without_nul(level, logger, message, function, file, line);
}

void write_composed_without_nul(ara::log::LogLevel level, const ara::log::Logger& logger, std::string_view message,
                                std::string_view function, std::string_view file, unsigned line)
{
    char digits[16];
    const std::string_view number(digits, static_cast<std::size_t>(
                                              std::to_chars(digits, digits + sizeof digits, line).ptr - digits));
    // Joined where the log keeps the line: a busy request writes dozens of
    // lines, and a join in a buffer of ours would copy each of them twice.
    const std::string_view parts[] = {message, function, file, number};
    oz::plk::log::write_words(logger, level, parts);
}

void log_fatal(const ara::log::Logger& logger, const std::string& line)
{
    write(ara::log::LogLevel::kFatal, logger, line);
}
void log_error(const ara::log::Logger& logger, const std::string& line)
{
    write(ara::log::LogLevel::kError, logger, line);
}
void log_warn(const ara::log::Logger& logger, const std::string& line)
{
    write(ara::log::LogLevel::kWarn, logger, line);
}
void log_info(const ara::log::Logger& logger, const std::string& line)
{
    write(ara::log::LogLevel::kInfo, logger, line);
}
void log_debug(const ara::log::Logger& logger, const std::string& line)
{
    write(ara::log::LogLevel::kDebug, logger, line);
}

} // namespace oz::dm::foundation
