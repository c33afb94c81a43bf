#pragma once

// The one logger of execmand: ara::log, or coloured lines on standard
// output when EM_LOG_TO_STDOUT is set. Lines start with the source file's
// base name and line.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace ara::log {
class Logger;
}

namespace ara::exec {

namespace em_level {
inline constexpr std::uint8_t fatal = 1;
inline constexpr std::uint8_t error = 2;
inline constexpr std::uint8_t warning = 3;
inline constexpr std::uint8_t info = 4;
inline constexpr std::uint8_t debug = 5;
inline constexpr std::uint8_t verbose = 6;
} // namespace em_level

class Em_logger {
public:
    Em_logger(std::uint8_t level, const std::string& application_id, const std::string& context_id,
              const std::string& description);
    void log(std::uint8_t level, const char* path, int line, const std::string& text);
    std::uint8_t threshold() const { return m_threshold; }

private:
    std::map<std::uint8_t, std::string> m_prefix;
    std::uint8_t m_threshold;
    ara::log::Logger* m_context = nullptr;
};

std::unique_ptr<Em_logger> create_logger(std::uint8_t level, const std::string& application_id,
                                         const std::string& context_id, const std::string& description);
// Installs the process-wide logger, destroying a previous one.
void install_logger(std::unique_ptr<Em_logger> logger);
Em_logger* get_logger();

// Before a logger is installed, lines go only to standard output and only
// when EM_LOG_TO_STDOUT is set.
void em_log(std::uint8_t level, const char* path, int line, const std::string& text);

} // namespace ara::exec

#define EM_LOG(level, text) ::ara::exec::em_log(::ara::exec::em_level::level, __FILE__, __LINE__, (text))
