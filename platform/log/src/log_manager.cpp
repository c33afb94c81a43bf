#include "log_manager.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "dlt_sink.h"
#include "text_sinks.h"

namespace oz::plk::log {
namespace {

constexpr const char* k_level_names[] = {"off", "fatal", "error", "warn", "info", "debug", "verbose"};

const char* level_name(ara::log::LogLevel level)
{
    const auto index = static_cast<std::size_t>(level);
    return index < std::size(k_level_names) ? k_level_names[index] : "unknown";
}

std::string timestamp()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    // Room for the widest int in every field, so that the compiler sees no
    // possible truncation.
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<long long>(micros));
    return buffer;
}

} // namespace

Log_manager& Log_manager::instance()
{
    static Log_manager* manager = new Log_manager();
    return *manager;
}

Log_manager::Log_manager() { reset(); }

void Log_manager::reset()
{
    std::lock_guard lock(m_mutex);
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
    m_capture.reset();
}

void Log_manager::init(std::string app_id, std::string description, ara::log::LogLevel level, ara::log::LogMode mode,
                       std::string directory)
{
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

    std::lock_guard lock(m_mutex);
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
    std::lock_guard lock(m_mutex);
    auto found = m_loggers.find(context_id);
    if (found == m_loggers.end()) {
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

ara::log::Logger& Log_manager::default_logger() { return logger("DFLT", "default context", nullptr); }

void Log_manager::emit(const ara::log::Logger& logger, ara::log::LogLevel level, const std::string& text)
{
    std::shared_ptr<const Capture_function> capture;
    Record record;
    {
        std::lock_guard lock(m_mutex);
        std::string line;
        // Stamped under the lock, so that the lines of a file keep the order
        // of their time stamps.
        if (std::any_of(m_sinks.begin(), m_sinks.end(), [level](const auto& sink) { return sink->wants_line(level); })) {
            line = timestamp();
            line.append(" ").append(m_app_id).append(" ").append(logger.ContextId()).append(" ");
            line.append(level_name(level)).append(" ").append(text);
        }
        for (auto& sink : m_sinks) {
            sink->write(logger, level, line, text);
        }
        capture = m_capture;
        if (capture) {
            record = Record{m_app_id, logger.ContextId(), level, text};
        }
    }
    if (capture) {
        (*capture)(record);
    }
}

void Log_manager::set_capture(Capture_function function)
{
    std::lock_guard lock(m_mutex);
    if (function) {
        m_capture = std::make_shared<const Capture_function>(std::move(function));
    } else {
        m_capture.reset();
    }
}

void set_capture(Capture_function function) { Log_manager::instance().set_capture(std::move(function)); }

void reset_for_tests() { Log_manager::instance().reset(); }

} // namespace oz::plk::log
