// Proxies and skeletons of one process talking through the real runtime in
// stub mode, with the generated binding of the test interface Echo.

#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "../runtime/cpp_binding/proxy/test_support.h"
#include "echo_service.h"
#include "oz/com/exceptions.h"
#include "oz/com/cpp_binding/proxy/event_impl.h"

namespace oz::com::cpp_binding::proxy::test {
namespace {

using nx::com::tests::Echo;
using Echo_proxy = nx::com::tests::proxy::EchoProxy;
using Echo_skeleton = nx::com::tests::Echo_service;
using Counter_event = Event<Echo::counter>;
using Counter_subscriber = Event_impl<Echo::counter>;
using Found = std::vector<Echo_proxy::Handle_type>;
const std::string service_id = Echo::service_id;

// A continuing find of the generated proxy, stopped when it goes.
class Find {
public:
    Find(Echo_proxy::Find_handler handler, const std::string& instance_id)
        : m_handle(Echo_proxy::start_find_service(std::move(handler), instance_id))
    {}
    ~Find() { Echo_proxy::stop_find_service(m_handle); }

    Find(const Find&) = delete;
    Find& operator=(const Find&) = delete;

private:
    Find_service_handle m_handle;
};

class End_to_end_test : public Stub_runtime_test {
protected:
    static std::unique_ptr<Echo_proxy> make_proxy(const std::string& instance_id = "1")
    {
        auto handle = find_handle(service_id, instance_id);
        EXPECT_NE(handle, nullptr);
        return handle ? std::make_unique<Echo_proxy>(Echo_proxy::Handle_type(handle)) : nullptr;
    }

    // One more round trip through the worker thread: by its end the worker
    // has let go of everything it held for the calls before, so a failure it
    // stored may be read here without racing its release there.
    static void settle(const Echo_proxy& proxy)
    {
        auto echoed = proxy.echo({});
        ASSERT_EQ(echoed.wait_for(default_timeout), std::future_status::ready);
        echoed.get();
    }

    static bool wait_for_state(const Echo_proxy& proxy, Service_state state)
    {
        return eventually([&] { return proxy.port().get_client_port()->get_service_state() == state; });
    }
};

template <typename T>
bool ready(const nx::com::Future<T>& future)
{
    return future.wait_for(default_timeout) == std::future_status::ready;
}

TEST_F(End_to_end_test, an_offered_instance_is_found_at_once)
{
    Echo_skeleton skeleton("1");
    skeleton.offer();
    const auto finder = oz::com::runtime::Component_singleton::get_service_finder();
    // The one-shot find gives up after 100 ms; a found instance means it
    // answered before that.
    const auto found = finder->find_service(service_id, "1");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.front()->get_instance_id().to_string(), "1");
    EXPECT_EQ(finder->find_service(service_id, "*").size(), 1u);
}

TEST_F(End_to_end_test, the_one_shot_find_on_the_worker_thread_is_refused_instead_of_hanging)
{
    Echo_skeleton skeleton("1");
    skeleton.offer();
    const auto finder = oz::com::runtime::Component_singleton::get_service_finder();
    std::promise<bool> inner;
    bool asked = false;
    auto outer = finder->start_find_service(
        [&](std::vector<Service_handle> handles) {
            if (handles.empty() || asked) {
                return true;
            }
            asked = true;
            // Its own find task cannot run while it waits on this thread.
            try {
                finder->find_service(service_id, "1");
                inner.set_value(false);
            } catch (const oz::com::Illegal_state_exception&) {
                inner.set_value(true);
            }
            return false;
        },
        service_id, "1");
    auto result = inner.get_future();
    ASSERT_EQ(result.wait_for(default_timeout), std::future_status::ready);
    EXPECT_TRUE(result.get());
}

TEST_F(End_to_end_test, a_continuing_find_sees_the_instance_come_and_go)
{
    std::promise<std::unique_ptr<Echo_proxy>> made;
    bool making = true;
    Find find(
        [&](Found handles) {
            journal.add("found " + std::to_string(handles.size()));
            // Proxies are made where the find delivers, off the worker thread.
            if (!handles.empty() && making) {
                making = false;
                made.set_value(std::make_unique<Echo_proxy>(handles.front()));
            }
        },
        "1");
    // A handler that fails every time must not end the process nor disturb
    // the other find.
    Find failing([](Found) { throw std::runtime_error("application failure"); }, "1");
    ASSERT_TRUE(journal.wait_for("found 0"));

    auto skeleton = std::make_unique<Echo_skeleton>("1");
    skeleton->offer();
    ASSERT_TRUE(journal.wait_for("found 1"));
    auto proxy_future = made.get_future();
    ASSERT_EQ(proxy_future.wait_for(default_timeout), std::future_status::ready);
    auto proxy = proxy_future.get();
    auto echoed = proxy->echo({4, 2});
    ASSERT_TRUE(ready(echoed));
    EXPECT_EQ(echoed.get().bytes, (std::vector<std::uint8_t>{4, 2}));

    skeleton->stop();
    ASSERT_TRUE(journal.wait_for("found 0", 2));
    skeleton->offer();
    ASSERT_TRUE(journal.wait_for("found 1", 2));
    EXPECT_TRUE(eventually([&] { return capture.count("Find_service_handler_exception") >= 3; }));
}

TEST_F(End_to_end_test, calls_carry_payloads_and_reply_codes)
{
    Echo_skeleton skeleton("1");
    skeleton.offer();
    auto proxy = make_proxy();
    ASSERT_TRUE(proxy);

    std::vector<std::uint8_t> large(1000);
    for (std::size_t i = 0; i < large.size(); ++i) {
        large[i] = static_cast<std::uint8_t>(i);
    }
    for (const auto& bytes : {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{1, 2, 3}, large}) {
        auto echoed = proxy->echo(bytes);
        ASSERT_TRUE(ready(echoed));
        EXPECT_EQ(echoed.get().bytes, bytes);
    }

    enum class Outcome { application_error, transport, not_available };
    struct Case {
        std::uint8_t code;
        Outcome outcome;
        std::uint8_t carried;
    };
    const Case cases[] = {
        {1, Outcome::application_error, 1},     {42, Outcome::application_error, 42},
        {127, Outcome::application_error, 127}, {0x81, Outcome::transport, 0x81},
        {0x86, Outcome::transport, 0x86},       {0x80, Outcome::transport, 0x8A},
        {0xFE, Outcome::transport, 0x8A},       {0xFF, Outcome::not_available, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.code));
        if (c.outcome == Outcome::application_error) {
            // The interface declares no errors, so the generated proxy cannot
            // name these; the generic call reads the code and data as sent.
            auto failed = nx::com::tests::call_fail(proxy->port(), c.code, {0x22, 0x33});
            ASSERT_TRUE(ready(failed));
            settle(*proxy);
            const auto [code, data] = failed.get();
            EXPECT_EQ(code, c.carried);
            EXPECT_EQ(data, (std::vector<std::uint8_t>{0x22, 0x33}));
            continue;
        }
        auto failed = proxy->fail(c.code, {0x22, 0x33});
        ASSERT_TRUE(ready(failed));
        settle(*proxy);
        switch (c.outcome) {
        case Outcome::application_error:
            break;
        case Outcome::transport:
            try {
                failed.get();
                ADD_FAILURE() << "no error";
            } catch (const oz::com::Transport_exception& error) {
                EXPECT_EQ(error.code(), c.carried);
            }
            break;
        case Outcome::not_available:
            EXPECT_THROW(failed.get(), oz::com::Service_not_available_exception);
            break;
        }
    }
}

TEST_F(End_to_end_test, calls_fail_while_the_instance_is_away_and_work_again_when_it_returns)
{
    Echo_skeleton skeleton("1");
    skeleton.offer();
    auto proxy = make_proxy();
    ASSERT_TRUE(proxy);
    skeleton.stop();
    ASSERT_TRUE(wait_for_state(*proxy, Service_state::not_offered));
    EXPECT_THROW(proxy->echo({1}), oz::com::Service_not_available_exception);

    skeleton.offer();
    ASSERT_TRUE(wait_for_state(*proxy, Service_state::offered));
    auto echoed = proxy->echo({1});
    ASSERT_TRUE(ready(echoed));
    EXPECT_EQ(echoed.get().bytes, (std::vector<std::uint8_t>{1}));
}

// Collects the values a subscriber takes with update, in order. Must
// outlive the subscriber it is attached to.
class Collector {
public:
    void attach(Counter_subscriber& subscriber, std::uint8_t policy)
    {
        m_subscriber = &subscriber;
        subscriber.set_receive_handler([this] { take(); });
        subscriber.subscribe(policy, Counter_event::capacity);
    }

    bool wait_for_value(std::uint32_t value)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, default_timeout, [&] { return !m_values.empty() && m_values.back() >= value; });
    }

    std::vector<std::uint32_t> values()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_values;
    }

private:
    void take()
    {
        m_subscriber->update();
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& sample : m_subscriber->get_cached_samples()) {
            // Under policy 0 the visible samples slide; only the new ones count.
            if (m_values.empty() || *sample > m_values.back()) {
                m_values.push_back(*sample);
            }
        }
        m_changed.notify_all();
    }

    Counter_subscriber* m_subscriber{nullptr};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::uint32_t> m_values;
};

TEST_F(End_to_end_test, three_subscribers_on_two_proxies_get_every_sample_in_order)
{
    Collector a;
    Collector b;
    Collector c;
    Echo_skeleton skeleton("1");
    skeleton.offer();
    auto first = make_proxy();
    auto second = make_proxy();
    ASSERT_TRUE(first && second);
    // A second subscriber on the first proxy's port, as a generated proxy's
    // second member of the same event would be.
    Counter_subscriber extra(first->port(), Echo::counter::id);
    EXPECT_EQ(&first->counter.subscriber().shared_event(), &second->counter.subscriber().shared_event());
    EXPECT_EQ(&first->counter.subscriber().shared_event(), &extra.shared_event());
    EXPECT_EQ(first->port().get_client_port(), second->port().get_client_port());

    a.attach(first->counter.subscriber(), 1);
    b.attach(second->counter.subscriber(), 0);
    c.attach(extra, 1);
    for (auto* subscriber : {&first->counter.subscriber(), &second->counter.subscriber(), &extra}) {
        ASSERT_TRUE(eventually([&] { return subscriber->get_subscription_state() == Subscription_state::subscribed; }));
    }
    // One subscription towards the provider for all of them.
    EXPECT_EQ(capture.count("\"Event_subscribe_tx\""), 1u);

    // Batches smaller than the shared cache, so that no sample is evicted
    // before every subscriber has taken it.
    constexpr std::uint32_t count = 1000;
    constexpr std::uint32_t batch = 50;
    for (std::uint32_t value = 1; value <= count; ++value) {
        skeleton.send(value);
        if (value % batch == 0) {
            ASSERT_TRUE(a.wait_for_value(value));
            ASSERT_TRUE(b.wait_for_value(value));
            ASSERT_TRUE(c.wait_for_value(value));
        }
    }
    std::vector<std::uint32_t> expected(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        expected[i] = i + 1;
    }
    EXPECT_EQ(a.values(), expected);
    EXPECT_EQ(b.values(), expected);
    EXPECT_EQ(c.values(), expected);
    EXPECT_EQ(first->counter.subscriber().shared_event().total(), count);
}

TEST_F(End_to_end_test, update_policies_cleanup_and_the_bounded_shared_cache)
{
    Echo_skeleton skeleton("1");
    skeleton.offer();
    auto proxy = make_proxy();
    ASSERT_TRUE(proxy);
    Counter_subscriber latest(proxy->port(), Echo::counter::id);
    Counter_subscriber sliding(proxy->port(), Echo::counter::id);
    latest.subscribe(1, 5);
    sliding.subscribe(0, 5);
    ASSERT_TRUE(eventually([&] { return latest.get_subscription_state() == Subscription_state::subscribed; }));
    const auto& shared = latest.shared_event();

    auto send_and_wait = [&](std::uint32_t from, std::uint32_t to) {
        for (std::uint32_t value = from; value <= to; ++value) {
            skeleton.send(value);
        }
        return eventually([&] { return shared.total() == to; });
    };
    auto values = [](const Counter_subscriber& subscriber) {
        std::vector<std::uint32_t> result;
        for (const auto& sample : subscriber.get_cached_samples()) {
            result.push_back(*sample);
        }
        return result;
    };
    using Values = std::vector<std::uint32_t>;

    ASSERT_TRUE(send_and_wait(1, 3));
    EXPECT_TRUE(latest.update());
    EXPECT_TRUE(sliding.update());
    EXPECT_EQ(values(latest), (Values{1, 2, 3}));
    EXPECT_EQ(values(sliding), (Values{1, 2, 3}));

    // Nothing new: policy 1 shows nothing, policy 0 keeps what it had.
    EXPECT_FALSE(latest.update());
    EXPECT_FALSE(sliding.update());
    EXPECT_TRUE(values(latest).empty());
    EXPECT_EQ(values(sliding), (Values{1, 2, 3}));

    ASSERT_TRUE(send_and_wait(4, 7));
    EXPECT_TRUE(latest.update());
    EXPECT_TRUE(sliding.update());
    EXPECT_EQ(values(latest), (Values{4, 5, 6, 7}));
    EXPECT_EQ(values(sliding), (Values{3, 4, 5, 6, 7}));

    latest.cleanup();
    sliding.cleanup();
    EXPECT_TRUE(values(latest).empty());
    EXPECT_EQ(values(sliding), (Values{3, 4, 5, 6, 7}));

    // The shared cache keeps the newest 100 samples.
    ASSERT_TRUE(send_and_wait(8, 101));
    EXPECT_EQ(shared.evicted(), 1u);
    EXPECT_TRUE(sliding.update());
    EXPECT_EQ(values(sliding), (Values{97, 98, 99, 100, 101}));
}

TEST_F(End_to_end_test, a_receive_handler_that_throws_does_not_end_the_process)
{
    std::atomic<int> calls{0};
    Echo_skeleton skeleton("1");
    skeleton.offer();
    auto proxy = make_proxy();
    ASSERT_TRUE(proxy);
    proxy->counter.set_receive_handler([&] {
        ++calls;
        proxy->counter.update();
        throw std::runtime_error("application failure");
    });
    proxy->counter.subscribe(1, 10);
    ASSERT_TRUE(eventually([&] { return proxy->counter.get_subscription_state() == Subscription_state::subscribed; }));
    skeleton.send(1);
    // A sample arriving while the handler still runs is taken by its update
    // and calls for no second run, so the next one waits for the failure.
    ASSERT_TRUE(eventually([&] { return capture.count("Event_receive_handler_exception") == 1; }));
    skeleton.send(2);
    EXPECT_TRUE(eventually([&] { return calls.load() == 2; }));
    EXPECT_TRUE(eventually([&] { return capture.count("Event_receive_handler_exception") == 2; }));
}

TEST_F(End_to_end_test, stopping_with_calls_in_flight_completes_every_future)
{
    Echo_skeleton skeleton("1");
    skeleton.offer();
    auto proxy = make_proxy();
    ASSERT_TRUE(proxy);

    // More calls than the skeleton runs at once and queues.
    std::vector<nx::com::Future<void>> calls;
    for (int i = 0; i < 24; ++i) {
        calls.push_back(proxy->slow());
    }
    ASSERT_TRUE(skeleton.wait_for_slow_calls(1));
    // The gate opens whatever the wait found: the stop waits for the calls
    // that the gate holds.
    std::thread stopper([&] { skeleton.stop(); });
    EXPECT_TRUE(wait_for_state(*proxy, Service_state::not_offered));
    skeleton.open_gate();
    stopper.join();

    int succeeded = 0;
    int failed = 0;
    for (auto& call : calls) {
        ASSERT_TRUE(ready(call));
        try {
            call.get();
            ++succeeded;
        } catch (const std::exception&) {
            ++failed;
        }
    }
    EXPECT_GE(succeeded, 1);
    EXPECT_EQ(succeeded + failed, 24);
}

TEST_F(End_to_end_test, a_call_reaches_the_provider_while_the_worker_thread_is_busy)
{
    Echo_skeleton skeleton("1");
    skeleton.offer();
    auto proxy = make_proxy();
    ASSERT_TRUE(proxy);
    settle(*proxy);

    // A find handler holds the worker thread until the call is in.
    std::promise<void> holding;
    std::promise<void> release;
    auto released = release.get_future().share();
    bool held = false;
    auto find = oz::com::runtime::Component_singleton::get_service_finder()->start_find_service(
        [&](std::vector<Service_handle> handles) {
            if (handles.empty() || held) {
                return true;
            }
            held = true;
            holding.set_value();
            released.wait();
            return false;
        },
        service_id, "1");
    ASSERT_EQ(holding.get_future().wait_for(default_timeout), std::future_status::ready);

    auto call = proxy->slow();
    const bool reached = skeleton.wait_for_slow_calls(1);
    release.set_value();
    EXPECT_TRUE(reached);
    skeleton.open_gate();
    ASSERT_TRUE(ready(call));
    EXPECT_NO_THROW(call.get());
    find.reset();
}

TEST_F(End_to_end_test, releasing_the_proxy_with_calls_in_flight_completes_every_future)
{
    Echo_skeleton skeleton("1");
    skeleton.offer();
    auto proxy = make_proxy();
    ASSERT_TRUE(proxy);
    std::vector<nx::com::Future<void>> calls;
    for (int i = 0; i < 4; ++i) {
        calls.push_back(proxy->slow());
    }
    ASSERT_TRUE(skeleton.wait_for_slow_calls(1));
    proxy.reset();
    skeleton.open_gate();
    for (auto& call : calls) {
        ASSERT_TRUE(ready(call));
    }
}

} // namespace
} // namespace oz::com::cpp_binding::proxy::test
