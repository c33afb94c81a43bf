#pragma once

// Shared helpers of the skeleton tests: the process's runtime root in stub
// mode, a log capture, and recorders for replies and events.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "nx/com/runtime/payload.h"
#include "oz/com/connector/client.h"
#include "oz/com/connector/service_dispatcher.h"
#include "oz/com/connector/service_dispatcher_factory.h"
#include "oz/com/connector/service_finder.h"
#include "oz/com/cpp_binding/skeleton/method_dispatcher.h"
#include "oz/com/cpp_binding/skeleton/provided_event_base.h"
#include "oz/com/runtime/component_singleton.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/wait.h"

namespace oz::com::cpp_binding::skeleton::test {

using nx::com::runtime::Serialized_payload;

using nx::testing::default_timeout;
// How long a test watches for something that must not happen.
inline constexpr auto short_watch = std::chrono::milliseconds(100);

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

    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_replies.clear();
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

// A consumer of one offered instance in this process, through the connector's
// service dispatcher.
class Test_consumer final : public oz::com::connector::Client {
public:
    Test_consumer(const nx::com::runtime::Service_id& service_id, const nx::com::runtime::Instance_id& instance_id,
                  std::uint32_t description)
    {
        const auto found =
            oz::com::runtime::Component_singleton::get_service_finder()->find_service(service_id, instance_id);
        if (found.size() != 1) {
            throw std::runtime_error("instance not found");
        }
        m_dispatcher =
            oz::com::runtime::Component_singleton::get_service_dispatcher_factory()->create_service_dispatcher(
                *this, found[0], {0}, description);
        m_dispatcher->start().get();
    }
    ~Test_consumer() override { stop(); }

    // Ends the connection to the provider; returns once it has ended.
    void stop()
    {
        if (!m_stopped) {
            m_stopped = true;
            m_dispatcher->stop().get();
        }
    }

    void service_state_changed(nx::com::runtime::Client::Service_state state, std::uint32_t) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_state = state;
        m_cv.notify_all();
    }
    void event_state_changed(std::uint16_t, nx::com::runtime::Event_state) override {}
    void event_updated(std::uint16_t, Serialized_payload, bool) override {}

    bool wait_for_state(nx::com::runtime::Client::Service_state state)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, default_timeout, [&] { return m_state == state; });
    }

    nx::com::Future<std::shared_ptr<nx::com::runtime::Method_call>>
    call(std::uint16_t method_id, std::vector<std::uint8_t> bytes, Method_dispatcher::Reply reply)
    {
        return m_dispatcher->call_method(method_id, payload_of(std::move(bytes)), std::move(reply));
    }

private:
    std::shared_ptr<oz::com::connector::Service_dispatcher> m_dispatcher;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::optional<nx::com::runtime::Client::Service_state> m_state;
    bool m_stopped{false};
};

} // namespace oz::com::cpp_binding::skeleton::test
