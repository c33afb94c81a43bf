#pragma once

// The plug-in's log: one process-wide logger (context "TLSM"), and per
// channel request a prefix of its instance id and a wall-clock time stamp
// that later changes of the system clock do not move.

#include <cstdint>
#include <string>

#include "ara/log/logger.h"
#include "ara/log/logging.h"

namespace nx::tls_manager_botan {

struct Ara_logger_traits {
    static ara::log::Logger& create() { return ara::log::CreateLogger("TLSM", "TlsManager logging context."); }
};

template <typename Traits>
class Logging_facilities {
public:
    static ara::log::Logger& get_instance()
    {
        static ara::log::Logger& logger = Traits::create();
        return logger;
    }
};

using Plugin_log = Logging_facilities<Ara_logger_traits>;

// "HH:MM:SS.mmm" of the given wall-clock time in nanoseconds; empty when it
// has no local calendar time.
std::string format_time_stamp(std::int64_t wall_nanoseconds);

class Instance_logger {
public:
    explicit Instance_logger(std::uint16_t instance_id) : m_instance_id(instance_id) {}

    ara::log::LogStream fatal() const { return prefixed(ara::log::LogLevel::kFatal); }
    ara::log::LogStream error() const { return prefixed(ara::log::LogLevel::kError); }
    ara::log::LogStream warn() const { return prefixed(ara::log::LogLevel::kWarn); }
    ara::log::LogStream info() const { return prefixed(ara::log::LogLevel::kInfo); }
    ara::log::LogStream debug() const { return prefixed(ara::log::LogLevel::kDebug); }
    ara::log::LogStream verbose() const { return prefixed(ara::log::LogLevel::kVerbose); }

    std::uint16_t instance_id() const { return m_instance_id; }

private:
    // The prefix (a clock reading and a calendar conversion) is made only
    // for a level that is let through: the data path logs at verbose level.
    ara::log::LogStream prefixed(ara::log::LogLevel level) const;

    std::uint16_t m_instance_id;
};

} // namespace nx::tls_manager_botan
