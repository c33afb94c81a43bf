#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "adaptive_mutex.h"
#include "ara/log/logger.h"
#include "line_queue.h"
#include "oz/plk/log/capture.h"
#include "sink.h"

namespace oz::plk::log {

// Process-wide state of the log layer. Never destroyed, so loggers handed out
// by reference and messages logged from static destructors stay valid.
//
// A message goes into a bounded queue and the caller goes on; the manager's
// writer thread takes the queue's lines in order and hands them to the sinks.
// A logging thread therefore never waits for a sink or for another logging
// thread. When the queue is full a line is dropped and counted, and the
// writer says in the log how many it dropped. Written at once, on the
// caller's thread, once the lines before it are out: errors and fatal
// errors (a program that stops right after them must still have said why),
// every message while a capture is installed (tests look at the sinks right
// after), and every message in a forked child and once the process exits
// (no writer thread there).
class Log_manager {
public:
    static Log_manager& instance();

    void init(std::string app_id, std::string description, ara::log::LogLevel level, ara::log::LogMode mode,
              std::string directory);
    ara::log::Logger& logger(const std::string& context_id, const std::string& description,
                             const ara::log::LogLevel* own_level);
    ara::log::Logger& default_logger();
    void emit(const ara::log::Logger& logger, ara::log::LogLevel level, std::string_view text);
    void emit(const ara::log::Logger& logger, ara::log::LogLevel level, const Words& text);
    void set_capture(Capture_function function);
    void reset();
    // Waits until the lines logged before the call are written.
    void flush();
    std::uint64_t dropped() const { return m_dropped.load(std::memory_order_relaxed); }

private:
    Log_manager();

    enum class Mode : std::uint8_t { queued, direct };
    enum Writer_state : std::uint32_t { awake, napping, idle };

    template <typename Text>
    void emit_text(const ara::log::Logger& logger, ara::log::LogLevel level, const Text& text);
    void emit_now(const ara::log::Logger& logger, ara::log::LogLevel level, std::string_view text);
    void after_push();
    void wake_writer();
    bool flush_until(std::chrono::steady_clock::time_point deadline);
    void writer_loop();
    bool write_queued();
    void write_line(const ara::log::Logger& logger, ara::log::LogLevel level,
                    std::chrono::system_clock::time_point stamp, std::string_view text); // m_sinks_mutex held
    void report_dropped(); // m_sinks_mutex held
    void register_exit_flush();
    static void flush_at_exit();
    static void forked_child();
    void start_writer();

    // Lock order: m_loggers_mutex, m_sinks_mutex, m_capture_mutex.
    std::shared_mutex m_loggers_mutex; // guards m_loggers
    std::map<std::string, std::unique_ptr<ara::log::Logger>> m_loggers;
    ara::log::Logger* m_default_logger = nullptr;

    Adaptive_mutex m_sinks_mutex; // guards the set-up below and serialises the sinks
    std::string m_app_id;
    std::string m_description;
    ara::log::LogLevel m_default_level;
    std::vector<std::unique_ptr<Sink>> m_sinks;
    std::chrono::system_clock::time_point m_last_stamp;
    std::uint64_t m_dropped_reported = 0;
    std::string m_line; // the line being formatted
    std::int64_t m_stamp_second = -1;
    std::string m_stamp_prefix; // "YYYY-MM-DDTHH:MM:SS" of m_stamp_second

    std::mutex m_capture_mutex;
    std::shared_ptr<const Capture_function> m_capture;
    std::atomic<bool> m_capture_on{false};

    std::atomic<Mode> m_mode{Mode::direct};
    Line_queue m_queue;
    std::atomic<std::uint64_t> m_dropped{0};
    alignas(64) std::atomic<std::uint32_t> m_writer_state{awake};
    std::atomic<std::uint32_t> m_wake{0};    // the writer sleeps on it
    std::atomic<std::uint32_t> m_written{0}; // flushing threads sleep on it
    std::atomic<std::uint32_t> m_flushing{0};
    bool m_light_publish = false; // set before the writer starts
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_writer_ended{false};
};

} // namespace oz::plk::log
