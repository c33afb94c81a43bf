/*
 * Writes messages to a platform logger. Writing maps the number to a platform level, while the
 * enabled query casts it unchanged, so 7 is written as debug but asked about as 7.
 */
#include "oz/com/log/target/dlt.h"

#include "ara/log/logger.h"
#include "ara/log/logstream.h"

namespace oz::com::log::target {

namespace {

ara::log::LogLevel write_level(std::uint8_t level)
{
    switch (level) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 6:
        return static_cast<ara::log::LogLevel>(level);
    default:
        // Off and unknown levels still reach the log, as debug.
        return ara::log::LogLevel::kDebug;
    }
}

} // namespace

Dlt::~Dlt() = default;

bool Dlt::is_enabled(std::uint8_t level) const { return m_logger.IsLogEnabled(static_cast<ara::log::LogLevel>(level)); }

void Dlt::log(const std::string& message, std::uint8_t level) const
{
    // An empty message leaves no record at all.
    if (message.empty()) {
        return;
    }
    ara::log::LogStream stream(write_level(level), m_logger);
    stream << message.c_str();
}

} // namespace oz::com::log::target
