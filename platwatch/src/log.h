#pragma once

// The monitor's log facility: one holder per message, emitted when the
// holder goes at the end of the statement that built it.

#include <cstdint>
#include <memory>
#include <string>

#include "ara/log/logstream.h"

namespace platwatch {

class Log_holder {
public:
    explicit Log_holder(std::unique_ptr<ara::log::LogStream> stream) : m_stream(std::move(stream)) {}

    template <typename T>
    Log_holder& operator<<(const T& value)
    {
        if (m_stream) {
            *m_stream << value;
        }
        return *this;
    }
    Log_holder& operator<<(const char* value)
    {
        if (m_stream) {
            *m_stream << value;
        }
        return *this;
    }

private:
    std::unique_ptr<ara::log::LogStream> m_stream;
};

void init_logging(const std::string& application_id, const std::string& description);

Log_holder log_verbose();
Log_holder log_debug();
Log_holder log_info();
Log_holder log_warn();
Log_holder log_error();
Log_holder log_fatal();

} // namespace platwatch
