#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "ara/log/logging.h"
#include "oz/plk/log/capture.h"

namespace oz::com::log::test {

// Collects what the platform log layer emits while it is alive. All levels
// are let through by default so that the code under test decides alone.
class Log_capture {
public:
    Log_capture()
    {
        ara::log::InitLogging("TEST", "comrt log tests", ara::log::LogLevel::kVerbose,
                              static_cast<ara::log::LogMode>(0));
        oz::plk::log::set_capture([this](const oz::plk::log::Record& record) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_records.push_back(record);
        });
    }

    ~Log_capture() { oz::plk::log::set_capture({}); }

    Log_capture(const Log_capture&) = delete;
    Log_capture& operator=(const Log_capture&) = delete;

    std::vector<oz::plk::log::Record> records()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_records;
    }

    std::vector<oz::plk::log::Record> records_of(const std::string& context_id)
    {
        std::vector<oz::plk::log::Record> found;
        for (auto& record : records()) {
            if (record.context_id == context_id) {
                found.push_back(record);
            }
        }
        return found;
    }

private:
    std::mutex m_mutex;
    std::vector<oz::plk::log::Record> m_records;
};

} // namespace oz::com::log::test
