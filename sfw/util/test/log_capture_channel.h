#pragma once

// Collects the framework log lines written while it is alive: a target added
// to the framework's channel tree, with the log level set for the test and
// restored afterwards.

#include "sfw/util/Logging.h"

#include <Poco/Channel.h>

#include <mutex>
#include <string>
#include <vector>

namespace sfw_util_test {

struct Captured_line {
    int priority;
    std::string text;
};

class Log_capture_channel : public Poco::Channel {
public:
    void log(const Poco::Message& msg) override;
    std::vector<Captured_line> lines() const;
    // Lines whose text contains `fragment`.
    std::vector<Captured_line> containing(const std::string& fragment) const;
    size_t count(const std::string& fragment) const { return containing(fragment).size(); }
    void clear();

private:
    mutable std::mutex m_mutex;
    std::vector<Captured_line> m_lines;
};

class Framework_log_capture {
public:
    explicit Framework_log_capture(Poco::Message::Priority level = Poco::Message::PRIO_TRACE);
    ~Framework_log_capture();
    Framework_log_capture(const Framework_log_capture&) = delete;
    Framework_log_capture& operator=(const Framework_log_capture&) = delete;

    Log_capture_channel& channel() { return *m_channel; }
    size_t count(const std::string& fragment) const { return m_channel->count(fragment); }
    std::vector<Captured_line> containing(const std::string& fragment) const { return m_channel->containing(fragment); }

private:
    Poco::AutoPtr<Log_capture_channel> m_channel;
    Poco::Message::Priority m_previous;
};

}  // namespace sfw_util_test
