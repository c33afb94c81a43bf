#pragma once

// Shared helpers of the skeleton tests: the process's runtime root in stub
// mode, a log capture, and recorders for replies and events.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "nx/com/runtime/payload.h"
#include "oz/com/cpp_binding/skeleton/method_dispatcher.h"
#include "oz/com/cpp_binding/skeleton/provided_event_base.h"
#include "oz/com/runtime/component_singleton.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/wait.h"

namespace oz::com::cpp_binding::skeleton::test {

using nx::com::runtime::Serialized_payload;

using nx::testing::default_timeout;

// Everything the platform log layer writes while the capture lives.
using nx::testing::Log_capture;

// The runtime root of the test process, in stub mode: no daemon, no socket.
class Stub_runtime_test : public ::testing::Test {
protected:
    Log_capture capture;
    oz::com::runtime::Component_singleton runtime{true, ""};
};

// Replies as they arrive, from any thread.
class Reply_recorder {
public:
    struct Reply {
        std::uint8_t code;
        std::uint32_t serialization_type;
        bool has_buffer;
        std::vector<std::uint8_t> bytes;
        std::string tag;
    };

    Method_dispatcher::Reply callback(std::string tag = {})
    {
        return [this, tag = std::move(tag)](std::uint8_t code, Serialized_payload payload) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_replies.push_back(Reply{code, payload.serialization_type, payload.payload.buffer != nullptr,
                                      std::vector<std::uint8_t>(payload.payload.begin, payload.payload.end), tag});
            m_cv.notify_all();
        };
    }

    bool wait_for(std::size_t count) const
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, default_timeout, [&] { return m_replies.size() >= count; });
    }

    std::vector<Reply> replies() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_replies;
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    std::vector<Reply> m_replies;
};

// An event of a skeleton that only records what the port asks of it.
class Recording_event final : public Provided_event_base {
public:
    void request_update() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_update_requests;
    }
    void set_serialization_types(const std::vector<std::uint32_t>& types) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_types.push_back(types);
    }

    int update_requests() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_update_requests;
    }
    std::vector<std::vector<std::uint32_t>> types() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_types;
    }

private:
    mutable std::mutex m_mutex;
    int m_update_requests{0};
    std::vector<std::vector<std::uint32_t>> m_types;
};

inline Serialized_payload payload_of(std::vector<std::uint8_t> bytes)
{
    auto buffer = std::make_shared<std::vector<std::uint8_t>>(std::move(bytes));
    return Serialized_payload{0, nx::com::runtime::Payload_view(std::move(buffer))};
}

} // namespace oz::com::cpp_binding::skeleton::test
