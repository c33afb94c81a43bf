#pragma once

// One "process" of the inter-process tests: its own I/O thread, the real
// transport, RPC and connector components, and the inter-process component,
// listening on a UNIX socket. Two of these talk to each other the way two
// processes do.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "oz/com/service/testing/test_support.h"
#include "ipc_test_support.h"
#include "nx/com/runtime/service_handle.h"
#include "oz/com/bridge/ipc/component.h"
#include "oz/com/connector/client.h"
#include "oz/com/connector/client_dispatcher.h"
#include "oz/com/connector/client_dispatcher_factory.h"
#include "oz/com/connector/component.h"
#include "oz/com/connector/service.h"
#include "oz/com/connector/service_dispatcher.h"
#include "oz/com/connector/service_dispatcher_factory.h"
#include "oz/com/connector/service_finder.h"
#include "oz/com/payload_buffer_manager.h"
#include "oz/com/registry/registry.h"
#include "oz/com/service/net/endpoint.h"
#include "oz/com/service/net/socket_factory.h"
#include "oz/com/service/rpc/component.h"
#include "oz/com/service/rpc/connection.h"
#include "nx/testing/temp_dir.h"

namespace oz::com::bridge::ipc::test {

using nx::com::runtime::Event_state;
using nx::com::runtime::Serialized_payload;
using nx::com::runtime::Service_handle;
using oz::com::service::net::Endpoint;
using oz::com::service::testing::long_wait;
using Service_state = nx::com::runtime::Client::Service_state;

// Methods 0 and 1, events 0 and 1.
inline constexpr std::uint32_t description = 0x00020002;
inline constexpr std::uint16_t echo_method = 0;
inline constexpr std::uint16_t held_method = 1;

// Condition shared by recorders that other threads wait on.
class Signal {
public:
    // Notifies under the lock: a waiter that returns may destroy the signal
    // at once.
    template <typename F>
    void change(F&& f)
    {
        std::lock_guard lock(m_mutex);
        f();
        m_changed.notify_all();
    }
    template <typename P>
    bool wait(P&& predicate)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, long_wait, predicate);
    }
    std::mutex& mutex() { return m_mutex; }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

// Keeps what is sent; lets the test deliver frames to the handlers.
class Recording_connection final : public oz::com::service::rpc::Connection {
public:
    bool connect_to(const Endpoint&) override { return true; }
    void set_status_callback(Status_callback callback) override { status = std::move(callback); }
    oz::com::Identity remote_identity() const override { return {}; }
    void hold(std::size_t count) override { held += count; }
    void let_go(std::size_t count) override
    {
        std::size_t now = held.load();
        while (!held.compare_exchange_weak(now, now - std::min(count, now))) {
        }
    }
    void stop() override { stopped = true; }
    void register_method_impl(std::uint16_t method_id, Method_handler handler) override
    {
        handlers[method_id] = std::move(handler);
    }
    void invoke_impl(std::uint16_t method_id, oz::com::service::rpc::Payload_bytes payload) override
    {
        // Callers on their own threads send too.
        std::lock_guard lock(sent_mutex);
        sent.push_back({method_id, std::move(payload)});
    }

    void deliver(std::uint16_t method_id, oz::com::service::rpc::Payload_bytes payload)
    {
        oz::com::service::rpc::Deserializer in(view_of(Bytes(payload.begin(), payload.end())));
        handlers.at(method_id)(in);
    }

    Status_callback status;
    std::map<std::uint16_t, Method_handler> handlers;
    std::mutex sent_mutex;
    std::vector<std::pair<std::uint16_t, oz::com::service::rpc::Payload_bytes>> sent;
    bool stopped{false};
    // What the connection's owner holds on it (replies come on other threads).
    std::atomic<std::size_t> held{0};
};

// Registrations are all accepted: there is no daemon in these tests.
class Accepting_registry final : public oz::com::registry::Registry {
public:
    explicit Accepting_registry(std::shared_ptr<oz::com::Task_executor> executor) : m_executor(std::move(executor)) {}
    void register_service(const nx::com::runtime::Service_id&, const nx::com::runtime::Instance_id&,
                          Registration_callback callback) override
    {
        m_executor->post([callback = std::move(callback)] {
            callback(std::unique_ptr<oz::com::registry::Registration_base>(new Registration));
        });
    }
    void request_service_proxy(const nx::com::runtime::Service_id&, const nx::com::runtime::Instance_id&) override {}
    void subscribe_find_notification(Find_notification_callback) override {}

private:
    class Registration final : public oz::com::registry::Registration_base {};
    std::shared_ptr<oz::com::Task_executor> m_executor;
};

class Released_call final : public nx::com::runtime::Method_call {
public:
    explicit Released_call(std::function<void()> on_release) : m_on_release(std::move(on_release)) {}
    ~Released_call() override { m_on_release(); }

private:
    std::function<void()> m_on_release;
};

// The skeleton behind a provided instance: echoes method 0, holds the
// replies of method 1 until the test answers them. With `drop_replies` set it
// lets go of every call unanswered, as a method dispatcher does while it
// starts or stops.
class Skeleton final : public oz::com::connector::Service {
public:
    oz::com::connector::Method_call_handler get_method_call_handler() override
    {
        return [this](std::uint16_t method, Serialized_payload payload,
                      oz::com::connector::Reply_handler&& reply) -> std::shared_ptr<nx::com::runtime::Method_call> {
            if (!reply) {
                signal.change([&] { fire_and_forget.push_back(bytes_of(payload.payload)); });
                return nullptr;
            }
            if (drop_replies) {
                return nullptr;
            }
            if (method == echo_method) {
                reply(0, payload);
                return nullptr;
            }
            signal.change([&] { held.push_back(std::move(reply)); });
            return std::make_shared<Released_call>([this] { signal.change([&] { ++released_calls; }); });
        };
    }
    Event_state event_subscription_changed(std::uint16_t event_id, Event_state state) override
    {
        signal.change([&] { subscriptions.push_back({event_id, state}); });
        return state;
    }
    std::vector<Serialized_payload> request_event_update(std::uint16_t) override
    {
        std::lock_guard lock(signal.mutex());
        return {current_value};
    }
    void set_event_serialization_types(std::uint16_t, const std::vector<std::uint32_t>&) override {}

    // Answers the held call `index` (on the caller's thread).
    void answer(std::size_t index, std::uint8_t code, Serialized_payload payload)
    {
        oz::com::connector::Reply_handler reply;
        {
            std::lock_guard lock(signal.mutex());
            reply = std::move(held.at(index));
        }
        reply(code, std::move(payload));
    }

    Signal signal;
    std::atomic<bool> drop_replies{false};
    std::vector<Bytes> fire_and_forget;
    std::vector<oz::com::connector::Reply_handler> held;
    std::vector<std::pair<std::uint16_t, Event_state>> subscriptions;
    Serialized_payload current_value = payload_of(0, {0x42});
    int released_calls{0};
};

// A proxy's view of the remote instance.
class Proxy_client final : public oz::com::connector::Client {
public:
    void service_state_changed(Service_state state, std::uint32_t) override
    {
        signal.change([&] { states.push_back(state); });
    }
    void event_state_changed(std::uint16_t event_id, Event_state state) override
    {
        signal.change([&] { event_states.push_back({event_id, state}); });
    }
    void event_updated(std::uint16_t event_id, Serialized_payload payload, bool requested) override
    {
        signal.change([&] { samples.push_back({event_id, bytes_of(payload.payload), requested}); });
    }

    bool wait_for_state(Service_state state)
    {
        return signal.wait([&] { return !states.empty() && states.back() == state; });
    }

    struct Sample {
        std::uint16_t event_id;
        Bytes bytes;
        bool requested;
    };
    Signal signal;
    std::vector<Service_state> states;
    std::vector<std::pair<std::uint16_t, Event_state>> event_states;
    std::vector<Sample> samples;
};

// A reply as the consumer's caller sees it.
struct Reply_record {
    Signal signal;
    std::vector<std::pair<std::uint8_t, Bytes>> replies;

    oz::com::connector::Reply_handler handler()
    {
        return [this](std::uint8_t code, Serialized_payload payload) {
            signal.change([&] { replies.push_back({code, bytes_of(payload.payload)}); });
        };
    }
    bool wait_for(std::size_t count)
    {
        return signal.wait([&] { return replies.size() >= count; });
    }
    std::vector<std::pair<std::uint8_t, Bytes>> seen()
    {
        std::lock_guard lock(signal.mutex());
        return replies;
    }
};

class Process {
public:
    explicit Process(Endpoint endpoint);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Offers svc/<instance> from a new skeleton; returns it.
    Skeleton& offer(const std::string& instance = "1");
    // Asks the inter-process component for the remote svc/<instance> and
    // connects a proxy to it once it shows up locally; waits until offered.
    Proxy_client& require(const Endpoint& provider, const std::string& instance = "1",
                          std::uint16_t registration_id = 7);
    std::shared_ptr<oz::com::connector::Service_dispatcher> proxy_dispatcher(std::size_t index = 0)
    {
        return m_proxies.at(index).dispatcher;
    }
    std::shared_ptr<oz::com::connector::Client_dispatcher> skeleton_dispatcher(std::size_t index = 0)
    {
        return m_skeletons.at(index).dispatcher;
    }

    // Stops the inter-process component and waits for its stop future.
    void stop_ipc();
    // Stops the dispatchers the test made, then everything else; idempotent.
    void shut_down();

    template <typename Task>
    auto on_loop(Task task) -> decltype(task())
    {
        return m_loop.run(std::move(task));
    }
    void drain() { m_loop.drain(); }

    const Endpoint& endpoint() const { return m_endpoint; }
    Incident_log& log() { return *m_log; }
    oz::com::bridge::ipc::Component& ipc() { return *m_ipc; }
    const std::shared_ptr<oz::com::service::rpc::Component>& rpc() const { return m_rpc; }
    const std::shared_ptr<oz::com::Task_executor>& executor() const { return m_executor; }
    const std::shared_ptr<oz::com::connector::Component>& connector() const { return m_connector; }

private:
    struct Offered {
        std::unique_ptr<Skeleton> skeleton;
        std::shared_ptr<oz::com::connector::Client_dispatcher> dispatcher;
    };
    struct Required {
        std::unique_ptr<Proxy_client> client;
        std::shared_ptr<oz::com::connector::Service_dispatcher> dispatcher;
    };

    Endpoint m_endpoint;
    oz::com::service::testing::Io_thread m_loop;
    std::shared_ptr<oz::com::Task_executor> m_executor;
    std::shared_ptr<oz::com::Payload_buffer_manager> m_buffers;
    std::shared_ptr<Incident_log> m_log;
    std::shared_ptr<oz::com::service::net::Component> m_net;
    std::shared_ptr<oz::com::service::rpc::Component> m_rpc;
    std::shared_ptr<Accepting_registry> m_registry;
    std::shared_ptr<oz::com::connector::Component> m_connector;
    std::unique_ptr<oz::com::bridge::ipc::Component> m_ipc;
    std::vector<Offered> m_skeletons;
    std::vector<Required> m_proxies;
    bool m_ipc_stopped{false};
    bool m_shut_down{false};
};

using nx::testing::Temp_dir;

// Open file descriptors of this process.
std::size_t open_fd_count();

} // namespace oz::com::bridge::ipc::test
