#pragma once

// Shared helpers of the binding tests: the process's runtime root in stub
// mode (no daemon), a capture of every log line, and waiting helpers.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ara/log/logging.h"
#include "nx/com/future.h"
#include "oz/com/runtime/component_singleton.h"
#include "oz/plk/log/capture.h"

namespace oz::com::binding_test {

// Bound for anything a test waits on; reached only when the code is broken.
inline constexpr auto long_wait = std::chrono::seconds(30);

template <typename Condition>
bool eventually(Condition&& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + long_wait;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

template <typename T>
bool ready(const nx::com::Future<T>& future)
{
    return future.wait_for(long_wait) == std::future_status::ready;
}

// Every line the platform log layer writes while the capture lives; all
// levels let through.
class Log_capture {
public:
    Log_capture()
    {
        ara::log::InitLogging("TEST", "binding tests", ara::log::LogLevel::kVerbose,
                              static_cast<ara::log::LogMode>(0));
        oz::plk::log::set_capture([this](const oz::plk::log::Record& record) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_records.push_back(record);
        });
    }
    ~Log_capture() { oz::plk::log::set_capture({}); }

    Log_capture(const Log_capture&) = delete;
    Log_capture& operator=(const Log_capture&) = delete;

    std::vector<oz::plk::log::Record> containing(const std::string& fragment) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<oz::plk::log::Record> found;
        for (const auto& record : m_records) {
            if (record.text.find(fragment) != std::string::npos) {
                found.push_back(record);
            }
        }
        return found;
    }

    std::size_t count(const std::string& fragment) const { return containing(fragment).size(); }

    bool wait_for(const std::string& fragment, std::size_t times = 1) const
    {
        return eventually([&] { return count(fragment) >= times; });
    }

private:
    mutable std::mutex m_mutex;
    std::vector<oz::plk::log::Record> m_records;
};

// The runtime of the process without a daemon: skeletons and proxies of the
// same process meet in it.
class Stub_runtime_test : public ::testing::Test {
protected:
    Log_capture capture;
    oz::com::runtime::Component_singleton runtime{true, ""};
};

// The first handle of an offered instance of P's interface.
template <typename P>
typename P::Handle_type find_one(const std::string& instance)
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        auto found = P::find_service(instance);
        if (!found.empty()) {
            return found.front();
        }
    }
    return {};
}

template <typename T>
nx::com::Future<T> ready_future(T value)
{
    nx::com::Promise<T> promise;
    promise.set_value(std::move(value));
    return promise.get_future();
}

inline nx::com::Future<void> ready_future()
{
    nx::com::Promise<void> promise;
    promise.set_value();
    return promise.get_future();
}

template <typename T>
nx::com::Future<T> failed_future(std::exception_ptr error)
{
    nx::com::Promise<T> promise;
    promise.set_exception(std::move(error));
    return promise.get_future();
}

} // namespace oz::com::binding_test
