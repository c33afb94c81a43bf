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

#include "nx/com/future.h"
#include "oz/com/runtime/component_singleton.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/wait.h"

namespace oz::com::binding_test {

using nx::testing::default_timeout;

using nx::testing::eventually;

template <typename T>
bool ready(const nx::com::Future<T>& future)
{
    return future.wait_for(default_timeout) == std::future_status::ready;
}

// Everything the platform log layer writes while the capture lives.
using nx::testing::Log_capture;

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
