#include "log_manager.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>
#include <system_error>
#include <thread>
#include <type_traits>

#include "all_signals_blocked.h"
#include "dlt_sink.h"
#include "futex.h"
#include "membarrier.h"
#include "oz/plk/log/flush.h"
#include "text_sinks.h"

namespace oz::plk::log {
namespace {

using namespace std::chrono_literals;

constexpr const char* k_level_names[] = {"off", "fatal", "error", "warn", "info", "debug", "verbose"};

// Lines the queue holds (256 bytes a slot): about a millisecond of a busy
// program's lines many times over, so that only a writer that cannot keep up
// at all makes it drop.
constexpr std::size_t k_queue_capacity = 4096;
// Lines the writer hands to the sinks under one hold of their lock.
constexpr std::size_t k_batch = 256;
// After it has emptied the queue the writer looks again this much later
// instead of being woken for each line: a logging thread wakes it only when
// it sleeps for good (after this many empty looks) or the queue is half full.
constexpr auto k_nap = 1ms;
constexpr int k_naps_before_sleep = 8;
// How long a line written at once, a change of the set-up or the exit waits
// for the lines before it: only a sink that blocks (a full pipe) takes longer.
constexpr auto k_flush_limit = 2s;

// Set in the child of every fork, also of one before the first line: a
// child writes its lines at once and starts no writer, as a thread started
// there would be one more in the copy of a process whose other threads are
// gone (ThreadSanitizer refuses it outright).
std::atomic<bool> g_forked_child{false};
void note_forked_child() { g_forked_child.store(true); }
[[maybe_unused]] const int g_fork_watch = ::pthread_atfork(nullptr, nullptr, &note_forked_child);

const char* level_name(ara::log::LogLevel level)
{
    const auto index = static_cast<std::size_t>(level);
    return index < std::size(k_level_names) ? k_level_names[index] : "unknown";
}

// NX_LOG_LEVEL, when set to a level's name, replaces the application's
// default level given to InitLogging: a program's verbosity changed at run
// time without changing the program.
const ara::log::LogLevel* level_from_environment()
{
    static const ara::log::LogLevel levels[] = {
        ara::log::LogLevel::kOff,  ara::log::LogLevel::kFatal, ara::log::LogLevel::kError,  ara::log::LogLevel::kWarn,
        ara::log::LogLevel::kInfo, ara::log::LogLevel::kDebug, ara::log::LogLevel::kVerbose};
    const char* value = std::getenv("NX_LOG_LEVEL");
    if (value == nullptr) {
        return nullptr;
    }
    for (std::size_t i = 0; i < std::size(k_level_names); ++i) {
        if (std::string_view(value) == k_level_names[i]) {
            return &levels[i];
        }
    }
    const std::string line = std::string("NX_LOG_LEVEL: unknown level \"") + value + "\" ignored\n";
    std::fputs(line.c_str(), stderr);
    return nullptr;
}

} // namespace

Log_manager& Log_manager::instance()
{
    static Log_manager* manager = new Log_manager();
    return *manager;
}

Log_manager::Log_manager() : m_queue(k_queue_capacity)
{
    reset();
    m_default_logger = &logger("DFLT", "default context", nullptr);
    ::pthread_atfork(nullptr, nullptr, &Log_manager::forked_child);
    if (!g_forked_child.load()) {
        start_writer();
    }
    register_exit_flush();
}

void Log_manager::start_writer()
{
    // The writer takes no signal: a program that blocks its signals to take
    // them on a thread of its own may do so after the first line.
    const All_signals_blocked held;
    try {
        // Registered before the writer exists and before any line is
        // queued: a push never publishes lightly without the barrier.
        m_light_publish = register_process_barrier();
        if (m_light_publish) {
            m_queue.publish_without_barrier();
        }
        std::thread writer([this] {
            // Named by itself: naming another thread opens a file under /proc.
            ::pthread_setname_np(::pthread_self(), "log writer");
            writer_loop();
        });
        writer.detach(); // it lives as long as the process
        m_mode.store(Mode::queued, std::memory_order_release);
    } catch (const std::system_error&) {
        // Without a thread of its own every line is written at once.
    }
}

void Log_manager::register_exit_flush() { std::atexit(&Log_manager::flush_at_exit); }

void Log_manager::reset()
{
    flush();
    std::unique_lock loggers(m_loggers_mutex);
    std::lock_guard lock(m_sinks_mutex);
    for (auto& [id, logger] : m_loggers) {
        logger->set_remote_context(nullptr);
    }
    m_sinks.clear();
    m_sinks.push_back(create_console_sink());
    m_app_id = "NONE";
    m_description.clear();
    m_default_level = ara::log::LogLevel::kWarn;
    for (auto& [id, logger] : m_loggers) {
        logger->follow_default_level(m_default_level);
    }
    std::lock_guard capture(m_capture_mutex);
    m_capture.reset();
    m_capture_on.store(false);
}

void Log_manager::init(std::string app_id, std::string description, ara::log::LogLevel level, ara::log::LogMode mode,
                       std::string directory)
{
    if (const ara::log::LogLevel* chosen = level_from_environment()) {
        level = *chosen;
    }
    // What was logged before goes out with the set-up it was logged under.
    flush();
    std::vector<std::unique_ptr<Sink>> sinks;
    if (mode & ara::log::LogMode::kConsole) {
        sinks.push_back(create_console_sink());
    }
    if (mode & ara::log::LogMode::kFile) {
        try {
            sinks.push_back(create_file_sink(directory, app_id));
        } catch (const std::exception& error) {
            // Losing the file sink must not stop the program; say so where we can.
            const std::string line = std::string("log file unavailable: ") + error.what() + "\n";
            std::fputs(line.c_str(), stderr);
        }
    }

    std::unique_lock loggers(m_loggers_mutex);
    std::lock_guard lock(m_sinks_mutex);
    for (auto& [id, logger] : m_loggers) {
        logger->set_remote_context(nullptr);
    }
    m_sinks.clear(); // the old remote sink unregisters before the new one registers
    m_app_id = std::move(app_id);
    m_description = std::move(description);
    m_default_level = level;
    if (mode & ara::log::LogMode::kRemote) {
        const bool console = (mode & ara::log::LogMode::kConsole) != 0;
        const auto notices = console ? Library_notices::drop : Library_notices::keep;
        sinks.push_back(create_dlt_sink(m_app_id, m_description, notices));
        // After the DLT library's own exit handler, so that ours runs first,
        // while the library still takes lines.
        register_exit_flush();
    }
    m_sinks = std::move(sinks);
    for (auto& [id, logger] : m_loggers) {
        logger->follow_default_level(level);
        for (auto& sink : m_sinks) {
            sink->register_context(*logger);
        }
    }
}

ara::log::Logger& Log_manager::logger(const std::string& context_id, const std::string& description,
                                      const ara::log::LogLevel* own_level)
{
    if (own_level == nullptr) {
        std::shared_lock lock(m_loggers_mutex);
        const auto found = m_loggers.find(context_id);
        if (found != m_loggers.end()) {
            return *found->second;
        }
    }
    std::unique_lock loggers(m_loggers_mutex);
    auto found = m_loggers.find(context_id);
    if (found == m_loggers.end()) {
        std::lock_guard lock(m_sinks_mutex);
        auto created = std::make_unique<ara::log::Logger>(
            context_id, description, own_level ? *own_level : m_default_level, own_level != nullptr);
        for (auto& sink : m_sinks) {
            sink->register_context(*created);
        }
        found = m_loggers.emplace(context_id, std::move(created)).first;
    } else if (own_level != nullptr) {
        found->second->SetLevel(*own_level);
    }
    return *found->second;
}

ara::log::Logger& Log_manager::default_logger() { return *m_default_logger; }

template <typename Text>
void Log_manager::emit_text(const ara::log::Logger& logger, ara::log::LogLevel level, const Text& text)
{
    const bool at_once = level <= ara::log::LogLevel::kError || m_capture_on.load(std::memory_order_relaxed) ||
                         m_mode.load(std::memory_order_acquire) != Mode::queued;
    if (at_once) {
        if constexpr (std::is_same_v<Text, Words>) {
            emit_now(logger, level, text.joined());
        } else {
            emit_now(logger, level, text);
        }
        return;
    }
    if (!m_queue.push(logger, level, std::chrono::system_clock::now(), text)) {
        m_dropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    after_push();
}

void Log_manager::emit(const ara::log::Logger& logger, ara::log::LogLevel level, std::string_view text)
{
    emit_text(logger, level, text);
}

void Log_manager::emit(const ara::log::Logger& logger, ara::log::LogLevel level, const Words& text)
{
    emit_text(logger, level, text);
}

void Log_manager::after_push()
{
    // The push and the writer's announcement that it sleeps, then its last
    // look at the queue, are all sequentially consistent: either it sees the
    // line or we see it sleep.
    std::uint32_t state = m_writer_state.load(std::memory_order_seq_cst);
    if (state == awake) {
        return;
    }
    if (state == napping && m_queue.claimed() - m_queue.released() < m_queue.capacity() / 2) {
        return; // it looks again soon enough
    }
    if (m_writer_state.compare_exchange_strong(state, awake)) {
        wake_writer();
    }
}

void Log_manager::wake_writer()
{
    m_wake.fetch_add(1, std::memory_order_release);
    futex_wake(m_wake, 1);
}

void Log_manager::emit_now(const ara::log::Logger& logger, ara::log::LogLevel level, std::string_view text)
{
    if (m_mode.load(std::memory_order_acquire) == Mode::queued) {
        flush_until(std::chrono::steady_clock::now() + k_flush_limit);
    }
    std::shared_ptr<const Capture_function> capture;
    Record record;
    {
        std::lock_guard lock(m_sinks_mutex);
        write_line(logger, level, std::chrono::system_clock::now(), text);
        {
            std::lock_guard capture_lock(m_capture_mutex);
            capture = m_capture;
        }
        if (capture) {
            record = Record{m_app_id, logger.ContextId(), level, std::string(text)};
        }
    }
    if (capture) {
        (*capture)(record);
    }
}

void Log_manager::flush()
{
    if (m_mode.load(std::memory_order_acquire) == Mode::queued) {
        flush_until(std::chrono::steady_clock::now() + k_flush_limit);
    }
}

bool Log_manager::flush_until(std::chrono::steady_clock::time_point deadline)
{
    const std::uint64_t target = m_queue.claimed();
    if (m_queue.released() >= target) {
        return true;
    }
    m_flushing.fetch_add(1, std::memory_order_seq_cst);
    bool done = false;
    for (;;) {
        const std::uint32_t seen = m_written.load(std::memory_order_seq_cst);
        if (m_queue.released() >= target) {
            done = true;
            break;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline || m_writer_ended.load()) {
            break;
        }
        wake_writer();
        // Looks again now and then: a wake-up is only a shortcut.
        futex_wait(m_written, seen, std::min<std::chrono::nanoseconds>(deadline - now, 10ms));
    }
    m_flushing.fetch_sub(1, std::memory_order_seq_cst);
    return done;
}

void Log_manager::writer_loop()
{
    int empty_looks = 0;
    while (!m_stop.load(std::memory_order_acquire)) {
        const std::uint32_t seen = m_wake.load(std::memory_order_acquire);
        if (write_queued()) {
            empty_looks = 0;
            continue;
        }
        bool for_good = empty_looks >= k_naps_before_sleep;
        m_writer_state.store(for_good ? idle : napping, std::memory_order_seq_cst);
        // The barrier pairs with the pushers' plain publication: after it, a
        // line pushed before is seen below, and a pusher after it sees idle.
        // A nap needs none: it looks again soon anyway. Should the barrier
        // fail, a line pushed just now may be missed below, so the writer
        // naps instead of sleeping for good.
        if (for_good && m_light_publish && !process_barrier()) {
            for_good = false;
            m_writer_state.store(napping, std::memory_order_seq_cst);
        }
        if (m_queue.front() == nullptr && !m_stop.load()) {
            futex_wait(m_wake, seen, for_good ? std::chrono::nanoseconds(-1) : std::chrono::nanoseconds(k_nap));
        }
        m_writer_state.store(awake, std::memory_order_seq_cst);
        empty_looks = for_good ? 0 : empty_looks + 1;
    }
    m_writer_ended.store(true);
    m_written.fetch_add(1);
    futex_wake(m_written);
    // Stopped at exit: stays parked until the process ends rather than
    // ending among the exit handlers (the sanitizers' thread bookkeeping can
    // hang when a thread ends while another handler joins the DLT library's
    // threads).
    for (;;) {
        futex_wait(m_wake, m_wake.load(), std::chrono::nanoseconds(-1));
    }
}

bool Log_manager::write_queued()
{
    std::size_t count = 0;
    {
        std::lock_guard lock(m_sinks_mutex);
        for (; count < k_batch; ++count) {
            Queued_line* line = m_queue.front();
            if (line == nullptr) {
                break;
            }
            write_line(*line->logger, line->level, line->stamp, line->text());
            m_queue.pop();
        }
        report_dropped();
    }
    if (count > 0 && m_flushing.load(std::memory_order_seq_cst) > 0) {
        m_written.fetch_add(1, std::memory_order_seq_cst);
        futex_wake(m_written);
    }
    return count > 0;
}

void Log_manager::report_dropped()
{
    const std::uint64_t dropped = m_dropped.load(std::memory_order_relaxed);
    if (dropped == m_dropped_reported) {
        return;
    }
    const std::string text = std::to_string(dropped - m_dropped_reported) +
                             " log messages dropped: the queue to the log writer was full";
    m_dropped_reported = dropped;
    write_line(*m_default_logger, ara::log::LogLevel::kWarn, std::chrono::system_clock::now(), text);
}

void Log_manager::write_line(const ara::log::Logger& logger, ara::log::LogLevel level,
                             std::chrono::system_clock::time_point stamp, std::string_view text)
{
    // The lines of a file keep the order of their time stamps: a line that
    // was logged a moment before the line written ahead of it (another
    // thread's, queued first) carries that line's stamp.
    if (stamp < m_last_stamp) {
        stamp = m_last_stamp;
    }
    m_last_stamp = stamp;
    m_line.clear();
    if (std::any_of(m_sinks.begin(), m_sinks.end(), [level](const auto& sink) { return sink->wants_line(level); })) {
        const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(stamp.time_since_epoch()).count();
        const std::int64_t second = micros / 1000000;
        if (second != m_stamp_second) {
            const std::time_t seconds = static_cast<std::time_t>(second);
            std::tm utc{};
            gmtime_r(&seconds, &utc);
            // Room for the widest int in every field, so that the compiler
            // sees no possible truncation.
            char buffer[96];
            std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", utc.tm_year + 1900, utc.tm_mon + 1,
                          utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
            m_stamp_prefix = buffer;
            m_stamp_second = second;
        }
        char fraction[32];
        std::snprintf(fraction, sizeof fraction, ".%06lldZ", static_cast<long long>(micros % 1000000));
        m_line.append(m_stamp_prefix).append(fraction);
        m_line.append(" ").append(m_app_id).append(" ").append(logger.ContextId()).append(" ");
        m_line.append(level_name(level)).append(" ").append(text);
    }
    for (auto& sink : m_sinks) {
        sink->write(logger, level, m_line, text);
    }
}

void Log_manager::flush_at_exit()
{
    Log_manager& manager = instance();
    if (manager.m_mode.load() != Mode::queued) {
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + k_flush_limit;
    manager.flush_until(deadline);
    // From here on, as static destructors log, lines are written at once.
    manager.m_mode.store(Mode::direct);
    manager.m_stop.store(true);
    manager.wake_writer();
    for (;;) {
        const std::uint32_t seen = manager.m_written.load();
        if (manager.m_writer_ended.load() || std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        futex_wait(manager.m_written, seen, 10ms);
    }
    if (!manager.m_writer_ended.load()) {
        return; // stuck in a sink; what it holds stays unwritten
    }
    // Lines queued by other threads while the mode changed.
    std::lock_guard lock(manager.m_sinks_mutex);
    while (Queued_line* line = manager.m_queue.front()) {
        manager.write_line(*line->logger, line->level, line->stamp, line->text());
        manager.m_queue.pop();
    }
    manager.report_dropped();
}

void Log_manager::forked_child()
{
    // Only the forking thread lives on in the child: no writer, and any lock
    // another thread held stays held. Start over with fresh locks and write
    // at once; what the parent had queued is the parent's to write.
    Log_manager& manager = instance();
    new (&manager.m_loggers_mutex) std::shared_mutex();
    new (&manager.m_sinks_mutex) Adaptive_mutex();
    new (&manager.m_capture_mutex) std::mutex();
    manager.m_queue.forget_all();
    manager.m_mode.store(Mode::direct);
    manager.m_stop.store(true);
    manager.m_writer_ended.store(true);
    manager.m_dropped_reported = manager.m_dropped.load();
}

void set_capture(Capture_function function) { Log_manager::instance().set_capture(std::move(function)); }

void Log_manager::set_capture(Capture_function function)
{
    std::lock_guard lock(m_capture_mutex);
    if (function) {
        m_capture = std::make_shared<const Capture_function>(std::move(function));
    } else {
        m_capture.reset();
    }
    m_capture_on.store(m_capture != nullptr);
}

void reset_for_tests() { Log_manager::instance().reset(); }

void flush() { Log_manager::instance().flush(); }

std::uint64_t dropped_messages() { return Log_manager::instance().dropped(); }

} // namespace oz::plk::log
