#pragma once

// A registry client started against a scripted daemon, and recorders for
// what the client hands back to the service connector.

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "nx/com/future.h"
#include "oz/com/exceptions.h"
#include "oz/com/registry/proxy_component.h"
#include "oz/com/registry/registry.h"
#include "oz/com/service/rpc/connection_factory.h"
#include "protocol.h"
#include "registry_test_support.h"

namespace oz::com::registry::test {

inline const std::string own_endpoint_text = "auds://nx_registry_test_own_endpoint";

// Payload bytes as the codec writes them; the codec itself is checked
// against golden bytes elsewhere.
template <typename Message>
Bytes payload(const Message& message)
{
    const auto bytes = protocol::encode(message);
    return Bytes(bytes.begin(), bytes.end());
}

inline Bytes ids(const char* service_id, const char* instance_id)
{
    return payload(protocol::Service_ids{service_id, instance_id});
}

// A string field: u32 length, then the bytes.
inline Bytes text_field(const std::string& text)
{
    Bytes bytes(4);
    const auto length = static_cast<std::uint32_t>(text.size());
    std::memcpy(bytes.data(), &length, 4);
    bytes.insert(bytes.end(), text.begin(), text.end());
    return bytes;
}

// The registration callbacks' answers, in the order they came.
class Registrations {
public:
    struct Answer {
        std::string label;
        std::unique_ptr<Registration_base> handle;
    };

    // A callback that keeps the handle under `label`.
    Registry::Registration_callback keep(std::string label)
    {
        return [state = m_state, label = std::move(label)](std::unique_ptr<Registration_base>&& handle) {
            std::lock_guard lock(state->mutex);
            state->answers.push_back({label, std::move(handle)});
            state->changed.notify_all();
        };
    }

    bool wait_for(std::size_t count) const
    {
        std::unique_lock lock(m_state->mutex);
        return m_state->changed.wait_for(lock, long_wait, [&] { return m_state->answers.size() >= count; });
    }

    std::size_t count() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->answers.size();
    }

    std::string label(std::size_t index) const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->answers.at(index).label;
    }

    bool holds_handle(std::size_t index) const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->answers.at(index).handle != nullptr;
    }

    // To be run on the client's thread: releasing a handle withdraws it.
    void release(std::size_t index)
    {
        std::unique_ptr<Registration_base> handle;
        {
            std::lock_guard lock(m_state->mutex);
            handle = std::move(m_state->answers.at(index).handle);
        }
    }

    // To be run on the client's thread.
    void release_all()
    {
        std::vector<Answer> answers;
        {
            std::lock_guard lock(m_state->mutex);
            answers.swap(m_state->answers);
        }
    }

private:
    struct State {
        mutable std::mutex mutex;
        mutable std::condition_variable changed;
        std::vector<Answer> answers;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// The find notifications one callback received.
class Finds {
public:
    Registry::Find_notification_callback callback()
    {
        return [state = m_state](nx::com::runtime::Service_id service_id, nx::com::runtime::Instance_id instance_id) {
            std::lock_guard lock(state->mutex);
            state->seen.push_back(service_id.to_string() + "/" + instance_id.to_string());
            state->changed.notify_all();
        };
    }

    bool wait_for(std::size_t count) const
    {
        std::unique_lock lock(m_state->mutex);
        return m_state->changed.wait_for(lock, long_wait, [&] { return m_state->seen.size() >= count; });
    }

    std::vector<std::string> seen() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->seen;
    }

private:
    struct State {
        mutable std::mutex mutex;
        mutable std::condition_variable changed;
        std::vector<std::string> seen;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

class Registry_client_fixture : public ::testing::Test {
protected:
    Registry_client_fixture()
    {
        component = create_proxy_component(daemon.endpoint(), stack.rpc->get_connection_factory(), stack.logger);
        registry = component->get_registry();
    }

    ~Registry_client_fixture() override
    {
        // Handles before the client, and the client on its own thread.
        stack.loop.run([this] {
            registrations.release_all();
            registry.reset();
            component.reset();
        });
    }

    template <typename Task>
    auto on_client_thread(Task task)
    {
        return stack.loop.run(std::move(task));
    }

    // Starts the client and accepts its connection; the first frame must be
    // connect.
    void start_client()
    {
        started = on_client_thread([this] { return component->start(std::make_unique<Ipc_double>(ipc)); });
        ASSERT_TRUE(daemon.accept());
        const auto frame = daemon.read_frame();
        EXPECT_EQ(frame.raw, hex("3A 5D 10 00 00 00 00 00 00 00"));
    }

    // Starts the client and tells it its endpoint.
    void connect_client()
    {
        start_client();
        daemon.send(protocol::method::connect_result,
                    payload(protocol::Connect_result{oz::com::service::net::Endpoint::from_string(own_endpoint_text)}));
        ASSERT_EQ(started.wait_for(long_wait), std::future_status::ready);
        started.get();
    }

    // Returns once the client has handled everything the daemon sent before.
    void barrier()
    {
        const std::size_t before = ipc->proxy_calls().size();
        daemon.send(protocol::method::create_service_proxy,
                    payload(protocol::Create_service_proxy{
                        oz::com::service::net::Endpoint::from_string("auds://barrier"), "barrier", "0", 0}));
        ASSERT_TRUE(ipc->wait_for_proxy_calls(before + 1));
    }

    // The next frame the client sends, checked for interface 16.
    Fake_daemon::Frame next_frame()
    {
        auto frame = daemon.read_frame();
        EXPECT_EQ(frame.interface_id, protocol::interface_id);
        return frame;
    }

    void expect_frame(std::uint16_t method_id, const Bytes& expected_payload)
    {
        const auto frame = next_frame();
        EXPECT_EQ(frame.method_id, method_id);
        EXPECT_EQ(frame.payload, expected_payload);
    }

    std::shared_ptr<Log_record> log = std::make_shared<Log_record>();
    Client_stack stack{log};
    Fake_daemon daemon;
    std::shared_ptr<Ipc_record> ipc = std::make_shared<Ipc_record>();
    Registrations registrations;
    std::unique_ptr<Component> component;
    std::shared_ptr<Registry> registry;
    nx::com::Future<void> started;
};

} // namespace oz::com::registry::test
