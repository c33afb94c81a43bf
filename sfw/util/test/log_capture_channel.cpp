/*
 * Keeps captured log lines in a list behind a mutex, so that threads may log while a test reads. A
 * capture object hooks that list into the framework's compound channel and changes the logger's
 * level; its destructor undoes both.
 */
#include "log_capture_channel.h"

namespace sfw_util_test {

void Log_capture_channel::log(const Poco::Message& msg)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.push_back({msg.getPriority(), msg.getText()});
}

std::vector<Captured_line> Log_capture_channel::lines() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
}

std::vector<Captured_line> Log_capture_channel::containing(const std::string& fragment) const
{
    std::vector<Captured_line> found;
    // lines() hands back a copy made under the lock, so the search itself runs without holding the
    // mutex.
    for (const Captured_line& line : lines()) {
        if (line.text.find(fragment) != std::string::npos) {
            found.push_back(line);
        }
    }
    return found;
}

void Log_capture_channel::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.clear();
}

Framework_log_capture::Framework_log_capture(Poco::Message::Priority level)
    : m_channel(new Log_capture_channel), m_previous(Logging::Log::GetLogLevel())
{
    // With true the AutoPtr takes a reference of its own; without it, this pointer and m_channel
    // would both release the same one.
    Logging::Log::GetCompoundLogChannel().addChannel(Poco::AutoPtr<Poco::Channel>(m_channel.get(), true));
    Logging::Log::Logger().setLevel(level);
}

Framework_log_capture::~Framework_log_capture()
{
    Logging::Log::Logger().setLevel(m_previous);
    Logging::Log::GetCompoundLogChannel().removeChannel(Poco::AutoPtr<Poco::Channel>(m_channel.get(), true));
}

}  // namespace sfw_util_test
