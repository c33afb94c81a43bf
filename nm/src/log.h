#pragma once
// The daemon's settings and its five logging functions. Every part of
// netmgmtd logs only through these, so that the echo on standard output and
// the level filter behave the same everywhere.
#include <atomic>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include "ara/log/logger.h"
#include "ara/log/logstream.h"

namespace oz::udpnm {

struct NmDaemonSettings {
    std::atomic<bool> log_to_stdout{false};
    std::atomic<std::uint8_t> log_level{4};
    std::atomic<bool> com_enabled{true};
    std::atomic<bool> dlt_enabled{true};
    std::atomic<bool> em_enabled{true};
    std::string config_path{"/etc/adaptive/yrd_udpnm.json"};
    std::string request_mask;
    std::atomic<bool> running{false};
    std::atomic<bool> logging_initialised{false};
};

// The one process-wide record; written by the main thread before any other
// thread of the daemon exists.
NmDaemonSettings& settings();

void init_logging(std::uint8_t level);
ara::log::Logger& get_logger();

namespace detail {

// One message: the ara::log stream and the echo line are built side by side.
class Message {
public:
    Message(std::uint8_t level, std::string_view prefix);
    ~Message();
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;

    void add(std::string_view text);
    void add(const char* text) { add(std::string_view(text)); }
    void add(const std::string& text) { add(std::string_view(text)); }
    void add(std::uint64_t value);
    void add(std::int64_t value);
    template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>) void add(T value)
    {
        if constexpr (std::is_signed_v<T>)
            add(static_cast<std::int64_t>(value));
        else
            add(static_cast<std::uint64_t>(value));
    }

private:
    bool m_dlt;
    bool m_echo;
    std::string m_line;
    std::optional<ara::log::LogStream> m_stream;
};

template <typename... Args>
void log_at(std::uint8_t level, std::string_view prefix, std::string_view text, const Args&... args)
{
    Message message(level, prefix);
    message.add(text);
    (message.add(args), ...);
}

} // namespace detail

template <typename... Args>
void log_fatal(std::string_view text, const Args&... args)
{
    detail::log_at(1, "[FATAL ERROR] ", text, args...);
}
template <typename... Args>
void log_error(std::string_view text, const Args&... args)
{
    detail::log_at(2, "[ERROR] ", text, args...);
}
template <typename... Args>
void log_info(std::string_view text, const Args&... args)
{
    detail::log_at(4, "", text, args...);
}
template <typename... Args>
void log_debug(std::string_view text, const Args&... args)
{
    detail::log_at(5, "[DEBUG] ", text, args...);
}
template <typename... Args>
void log_verbose(std::string_view text, const Args&... args)
{
    detail::log_at(6, "[VERBOSE] ", text, args...);
}

} // namespace oz::udpnm
