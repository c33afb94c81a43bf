#include "em_logger.h"

#include <cstdlib>
#include <iostream>

#include "ara/log/logging.h"

namespace ara::exec {
namespace {

std::unique_ptr<Em_logger>& instance()
{
    static std::unique_ptr<Em_logger> logger;
    return logger;
}

std::string base_name(const char* path)
{
    const std::string text(path);
    const auto slash = text.rfind('/');
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

const char* plain_prefix(std::uint8_t level)
{
    static const char* const names[] = {"", "[Fatal]", "[Error]", "[Warning]", "[Info]", "[Debug]", "[Verbose]"};
    return level <= 6 ? names[level] : "";
}

} // namespace

Em_logger::Em_logger(std::uint8_t level, const std::string& application_id, const std::string& context_id,
                     const std::string& description)
    : m_prefix{{1, "[Fatal]"}, {2, "[Error]"}, {3, "[Warning]"}, {4, "[Info]"}, {5, "[Debug]"}, {6, "[Verbose]"}},
      m_threshold(level)
{
    ara::log::InitLogging(application_id, description, static_cast<ara::log::LogLevel>(level),
                          ara::log::LogMode::kRemote, "");
    std::string id = context_id;
    id.resize(4, ' ');
    m_context = &ara::log::CreateLogger(id, "Default context of " + application_id);
}

void Em_logger::log(std::uint8_t level, const char* path, int line, const std::string& text)
{
    const bool to_stdout = std::getenv("EM_LOG_TO_STDOUT") != nullptr;
    if (level > m_threshold && !to_stdout) {
        return;
    }
    const auto base = base_name(path);
    if (to_stdout && level <= m_threshold) {
        const auto prefix = m_prefix.count(level) != 0 ? m_prefix.at(level) : std::string();
        std::cout << "\x1b[1;36m" << base << "/" << line << "\x1b[0;35m " << prefix << "\x1b[0m " << text << std::endl;
        return;
    }
    const auto message = base + "/" + std::to_string(line) + " " + text;
    switch (level) {
    case 1:
        m_context->LogFatal() << message;
        break;
    case 2:
        m_context->LogError() << message;
        break;
    case 3:
        m_context->LogWarn() << message;
        break;
    case 4:
        m_context->LogInfo() << message;
        break;
    case 6:
        m_context->LogVerbose() << message;
        break;
    default:
        m_context->LogDebug() << message;
        break;
    }
}

std::unique_ptr<Em_logger> create_logger(std::uint8_t level, const std::string& application_id,
                                         const std::string& context_id, const std::string& description)
{
    return std::make_unique<Em_logger>(level, application_id, context_id, description);
}

void install_logger(std::unique_ptr<Em_logger> logger) { instance() = std::move(logger); }

Em_logger* get_logger() { return instance().get(); }

void em_log(std::uint8_t level, const char* path, int line, const std::string& text)
{
    if (auto* logger = get_logger()) {
        logger->log(level, path, line, text);
        return;
    }
    if (std::getenv("EM_LOG_TO_STDOUT") != nullptr) {
        std::cout << base_name(path) << "/" << line << " " << plain_prefix(level) << " " << text << std::endl;
    }
}

} // namespace ara::exec
