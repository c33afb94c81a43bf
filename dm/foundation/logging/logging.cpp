#include "oz/dm/foundation/logging.h"

#include <atomic>
#include <charconv>

#include "ara/log/logging.h"
#include "ara/log/logstream.h"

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
                    const char* function, const char* file, unsigned line)
{
    // One allocation for the whole line: a busy request writes dozens.
    const std::string_view function_name(function);
    const std::string_view file_name(file);
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, line).ptr;
    std::string text;
    text.reserve(message.size() + function_name.size() + file_name.size() + static_cast<std::size_t>(end - digits) +
                 4);
    text.append(message).append(" ").append(function_name).append(" ").append(file_name).append(" ");
    text.append(digits, end).append(" ");
    ara::log::LogStream stream(level, logger);
    stream << text.c_str();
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
