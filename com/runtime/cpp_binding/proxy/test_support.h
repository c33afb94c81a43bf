#pragma once

// Shared helpers of the proxy tests: the process's runtime root in stub mode,
// a log capture, a provider on the real connector, and recorders for what
// reaches proxy events and subscribers.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "nx/com/runtime/payload.h"
#include "nx/com/runtime/service_handle.h"
#include "oz/com/connector/client_dispatcher.h"
#include "oz/com/connector/client_dispatcher_factory.h"
#include "oz/com/connector/service.h"
#include "oz/com/connector/service_finder.h"
#include "oz/com/cpp_binding/proxy/event_base.h"
#include "oz/com/cpp_binding/proxy/event_ptr_base.h"
#include "oz/com/cpp_binding/proxy/event_subscriber.h"
#include "oz/com/runtime/component_singleton.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/wait.h"
#include "nx/testing/journal.h"

namespace oz::com::cpp_binding::proxy::test {

using nx::com::runtime::Event_state;
using nx::com::runtime::Serialized_payload;
using nx::com::runtime::Service_handle;
using Service_state = nx::com::runtime::Client::Service_state;

using nx::testing::default_timeout;

using nx::testing::Journal;

// Everything the platform log layer writes while the capture lives.
using nx::testing::Log_capture;

inline Serialized_payload payload_of(std::vector<std::uint8_t> bytes, std::uint32_t type = 0)
{
    auto buffer = std::make_shared<std::vector<std::uint8_t>>(std::move(bytes));
    return Serialized_payload{type, nx::com::runtime::Payload_view(std::move(buffer))};
}

inline std::vector<std::uint8_t> bytes_of(const Serialized_payload& payload)
{
    return std::vector<std::uint8_t>(payload.payload.begin, payload.payload.end);
}

// A provider of one instance on the real connector of the process, as a
// skeleton looks to it. Records subscriptions and update requests.
class Test_provider final : public oz::com::connector::Service {
public:
    Test_provider(Journal& journal, std::string service_id, std::string instance_id,
                  std::uint32_t description = 0x00020002)
        : m_journal(journal)
    {
        m_dispatcher = oz::com::runtime::Component_singleton::get_client_dispatcher_factory()->create_client_dispatcher(
            *this, std::move(service_id), std::move(instance_id), {0}, description);
        m_dispatcher->start().get();
    }

    ~Test_provider() override { m_dispatcher->stop().get(); }

    Test_provider(const Test_provider&) = delete;
    Test_provider& operator=(const Test_provider&) = delete;

    oz::com::connector::Method_call_handler get_method_call_handler() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_handler;
    }

    Event_state event_subscription_changed(std::uint16_t event_id, Event_state state) override
    {
        m_journal.add("provider subscription " + std::to_string(event_id) + " " +
                      std::to_string(static_cast<int>(state)));
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_confirm_at_once ? state : Event_state::not_subscribed;
    }

    std::vector<Serialized_payload> request_event_update(std::uint16_t event_id) override
    {
        m_journal.add("provider update request " + std::to_string(event_id));
        return {};
    }

    void set_event_serialization_types(std::uint16_t, const std::vector<std::uint32_t>&) override {}

    void set_method_call_handler(oz::com::connector::Method_call_handler handler)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_handler = std::move(handler);
    }

    // A skeleton confirms at once; a provider in another process later.
    void confirm_subscriptions_at_once(bool at_once)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_confirm_at_once = at_once;
    }

    oz::com::connector::Client_dispatcher& dispatcher() { return *m_dispatcher; }

private:
    Journal& m_journal;
    std::mutex m_mutex;
    bool m_confirm_at_once{true};
    oz::com::connector::Method_call_handler m_handler;
    std::shared_ptr<oz::com::connector::Client_dispatcher> m_dispatcher;
};

// The handle of an offered instance, from the one-shot find.
inline Service_handle find_handle(const std::string& service_id, const std::string& instance_id)
{
    // The one-shot find gives up after 100 ms; a loaded machine gets a few
    // more chances.
    for (int attempt = 0; attempt < 50; ++attempt) {
        auto found = oz::com::runtime::Component_singleton::get_service_finder()->find_service(service_id, instance_id);
        if (!found.empty()) {
            return found.front();
        }
    }
    return nullptr;
}

using nx::testing::eventually;

// A subscriber that writes what it is told into a journal as
// "<name> state <n>" and "<name> sample".
class Recording_subscriber final : public Event_subscriber {
public:
    Recording_subscriber(Journal& journal, std::string name) : m_journal(journal), m_name(std::move(name)) {}

    void on_subscription_state_change(Subscription_state state) override
    {
        m_journal.add(m_name + " state " + std::to_string(static_cast<int>(state)));
        if (m_throw) {
            throw std::runtime_error("subscriber failure");
        }
    }

    void on_event_sample() override
    {
        m_journal.add(m_name + " sample");
        if (m_throw) {
            throw std::runtime_error("subscriber failure");
        }
    }

    // Makes every callback throw after it has been recorded.
    void throw_on_callbacks() { m_throw = true; }

private:
    Journal& m_journal;
    std::string m_name;
    bool m_throw{false};
};

// A proxy event that only records the samples it is given, as
// "<name> sample <bytes>", and tells its subscribers.
class Recording_event final : public Event_base {
public:
    Recording_event(Journal& journal, std::string name, std::uint16_t event_id, Service_info info,
                    std::shared_ptr<Client_port> port)
        : Event_base(event_id, std::move(info), std::move(port)), m_journal(journal), m_name(std::move(name))
    {}

    void event_updated(Serialized_payload sample) override
    {
        std::string line = m_name + " sample";
        for (auto byte : bytes_of(sample)) {
            line += " " + std::to_string(byte);
        }
        m_journal.add(line);
        notify_all_subscribers();
    }

private:
    Journal& m_journal;
    std::string m_name;
};

// The client port's view of one event: hands out the event while it is set
// and counts the deliveries in progress.
class Test_guard final : public Event_ptr_base {
public:
    explicit Test_guard(std::shared_ptr<Required_event_base> event = nullptr) : m_event(std::move(event)) {}

    Locked lock() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_locks;
        ++m_in_progress;
        return Locked{m_event, [this] {
                          std::lock_guard<std::mutex> inner(m_mutex);
                          ++m_dones;
                          --m_in_progress;
                      }};
    }

    void set(std::shared_ptr<Required_event_base> event)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_event = std::move(event);
    }

    int locks() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_locks;
    }
    int dones() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_dones;
    }

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<Required_event_base> m_event;
    int m_locks{0};
    int m_dones{0};
    int m_in_progress{0};
};

// Runs `action` on the runtime's worker thread, in a find handler. As the
// find's task is posted after all the work posted before it, what that work
// passed on to a provider has reached it when this returns.
template <typename Action>
inline void run_on_worker(const std::string& service_id, const std::string& instance_id, Action action)
{
    std::promise<void> done;
    auto once = std::make_shared<std::once_flag>();
    auto find = oz::com::runtime::Component_singleton::get_service_finder()->start_find_service(
        [&, once](std::vector<Service_handle> handles) {
            if (handles.empty()) {
                return true;
            }
            std::call_once(*once, [&] {
                action(handles.front());
                done.set_value();
            });
            return false;
        },
        service_id, instance_id);
    auto finished = done.get_future();
    ASSERT_EQ(finished.wait_for(default_timeout), std::future_status::ready);
}

// The runtime root of the test process, in stub mode: no daemon, no socket.
class Stub_runtime_test : public ::testing::Test {
protected:
    Log_capture capture;
    oz::com::runtime::Component_singleton runtime{true, ""};
    Journal journal;
};

} // namespace oz::com::cpp_binding::proxy::test
