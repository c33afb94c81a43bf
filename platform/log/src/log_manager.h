#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "adaptive_mutex.h"
#include "ara/log/logger.h"
#include "oz/plk/log/capture.h"
#include "sink.h"

namespace oz::plk::log {

// Process-wide state of the log layer. Never destroyed, so loggers handed out
// by reference and messages logged from static destructors stay valid.
class Log_manager {
public:
    static Log_manager& instance();

    void init(std::string app_id, std::string description, ara::log::LogLevel level, ara::log::LogMode mode,
              std::string directory);
    ara::log::Logger& logger(const std::string& context_id, const std::string& description,
                             const ara::log::LogLevel* own_level);
    ara::log::Logger& default_logger();
    void emit(const ara::log::Logger& logger, ara::log::LogLevel level, const std::string& text);
    void set_capture(Capture_function function);
    void reset();

private:
    Log_manager();

    Adaptive_mutex m_mutex; // guards everything below and serialises the sinks
    std::string m_app_id;
    std::string m_description;
    ara::log::LogLevel m_default_level;
    std::vector<std::unique_ptr<Sink>> m_sinks;
    std::map<std::string, std::unique_ptr<ara::log::Logger>> m_loggers;
    std::shared_ptr<const Capture_function> m_capture;
};

} // namespace oz::plk::log
