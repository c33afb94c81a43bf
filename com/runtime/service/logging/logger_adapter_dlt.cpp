/*
 * Writes each log entry to a platform log context as one string that starts with its id in
 * hexadecimal. Levels are translated first, and an entry whose level has no counterpart is
 * dropped. Fatal entries are also copied to stderr, and terminate() pauses before it aborts the
 * process.
 */
#include "logger_adapter_dlt.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <sstream>
#include <string>

#include "ara/log/logging.h"
#include "oz/com/service/logging/logger_adapters.h"

namespace oz::com::service::logging {

namespace {

std::optional<ara::log::LogLevel> platform_level(nx::com::log::Logger::Level level) noexcept
{
    switch (level) {
    case nx::com::log::Logger::Level::fatal:
        return ara::log::LogLevel::kFatal;
    case nx::com::log::Logger::Level::error:
        return ara::log::LogLevel::kError;
    case nx::com::log::Logger::Level::warning:
        return ara::log::LogLevel::kWarn;
    case nx::com::log::Logger::Level::info:
        return ara::log::LogLevel::kInfo;
    case nx::com::log::Logger::Level::debug:
        return ara::log::LogLevel::kDebug;
    case nx::com::log::Logger::Level::verbose:
        return ara::log::LogLevel::kVerbose;
    }
    // Reached by values without a case, such as an out-of-range integer cast to Level.
    return std::nullopt;
}

} // namespace

// A null id or description is passed on as an empty string.
Logger_adapter_dlt::Logger_adapter_dlt(const char* context_id, const char* context_description)
    : m_logger(ara::log::CreateLogger(context_id != nullptr ? context_id : "",
                                      context_description != nullptr ? context_description : ""))
{}

bool Logger_adapter_dlt::enabled(Level level) const
{
    // Level 0 and out-of-range values both ask about fatal.
    return m_logger.IsLogEnabled(platform_level(level).value_or(ara::log::LogLevel::kFatal));
}

void Logger_adapter_dlt::log(Level level, std::uint32_t id, const char* text)
{
    const std::optional<ara::log::LogLevel> mapped = platform_level(level);
    if (!mapped) {
        return;
    }
    std::ostringstream line;
    // The id is not padded: 0x704 gives "[0x704]: ". A null text leaves just this prefix.
    line << "[0x" << std::hex << id << "]: ";
    if (text != nullptr) {
        line << text;
    }
    const std::string entry = line.str();
    {
        // The block ends the stream's life, and with it the platform entry, before the copy to
        // stderr is written.
        ara::log::LogStream stream(*mapped, m_logger);
        stream << entry;
    }
    if (level == Level::fatal) {
        const std::string copy = "FATAL: " + entry + "\n";
        std::fwrite(copy.data(), 1, copy.size(), stderr);
        std::fflush(stderr);
    }
}

void Logger_adapter_dlt::terminate()
{
    // Give the log sinks time to get the last entries out.
    timespec remaining{0, 100'000'000};
    // An interrupted sleep stores the time left in remaining, so after a signal at 30 ms the loop
    // sleeps the other 70 ms instead of starting over. Any other failure ends the wait, and the
    // abort follows regardless.
    while (::nanosleep(&remaining, &remaining) == -1 && errno == EINTR) {}
    std::abort();
}

nx::com::Shared_owner<nx::com::log::Logger> create_logger_adapter_dlt(const char* context_id,
                                                                      const char* context_description)
{
    return std::make_shared<Logger_adapter_dlt>(context_id, context_description);
}

} // namespace oz::com::service::logging
