#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ara/log/logging.h"
#include "oz/plk/log/capture.h"

namespace oz::com::log::test {

// Collects what the platform log layer emits while it is alive. All levels
// are let through by default so that the code under test decides alone.
// Shared by the runtime's and the binding templates' tests.
class Log_capture {
public:
    Log_capture()
    {
        ara::log::InitLogging("TEST", "comrt tests", ara::log::LogLevel::kVerbose,
                              static_cast<ara::log::LogMode>(0));
        oz::plk::log::set_capture([this](const oz::plk::log::Record& record) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_records.push_back(record);
        });
    }

    ~Log_capture() { oz::plk::log::set_capture({}); }

    Log_capture(const Log_capture&) = delete;
    Log_capture& operator=(const Log_capture&) = delete;

    std::vector<oz::plk::log::Record> records() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_records;
    }

    std::vector<oz::plk::log::Record> records_of(const std::string& context_id) const
    {
        std::vector<oz::plk::log::Record> found;
        for (auto& record : records()) {
            if (record.context_id == context_id) {
                found.push_back(record);
            }
        }
        return found;
    }

    // Records whose text contains `fragment`, in order.
    std::vector<oz::plk::log::Record> containing(const std::string& fragment) const
    {
        std::vector<oz::plk::log::Record> found;
        for (auto& record : records()) {
            if (record.text.find(fragment) != std::string::npos) {
                found.push_back(record);
            }
        }
        return found;
    }

    std::size_t count(const std::string& fragment) const { return containing(fragment).size(); }

    // Whether `fragment` has been logged `times` times within 30 s; reached
    // only when the code is broken.
    bool wait_for(const std::string& fragment, std::size_t times = 1) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (count(fragment) < times) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<oz::plk::log::Record> m_records;
};

} // namespace oz::com::log::test
