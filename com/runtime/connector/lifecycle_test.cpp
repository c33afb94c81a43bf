// Stops, releases and re-entrant callbacks in awkward orders, and operations
// from several threads at once; meant to be run under the sanitizers.

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace oz::com::connector::test {
namespace {

using Lines = std::vector<std::string>;

class Lifecycle_test : public Connector_fixture {
protected:
    // The provider answers every call at once with reply code 0.
    static Method_call_handler answering_handler()
    {
        // Sends the request payload back as the reply, before the handler returns, and yields a
        // null call handle, so these tests leave no provider handle to release.
        return [](std::uint16_t, Serialized_payload request, Reply_handler&& reply) {
            if (reply) {
                reply(0, std::move(request));
            }
            return std::shared_ptr<nx::com::runtime::Method_call>{};
        };
    }
};

TEST_F(Lifecycle_test, both_sides_stop_in_any_order)
{
    enum class Order { consumer_first, provider_first, both_at_once };
    for (const auto order : {Order::consumer_first, Order::provider_first, Order::both_at_once}) {
        // The enum value doubles as the instance id, "0", "1" or "2", so the pair of one round
        // cannot meet the provider of another.
        const auto instance = std::to_string(static_cast<int>(order));
        auto& provider = add_provider(instance);
        provider.service.set_method_call_handler(answering_handler());
        auto& consumer = add_consumer("c", find_one("svc", instance));
        consumer.dispatcher->subscribe_event(0, true);
        auto call = consumer.dispatcher->call_method(0, make_payload(0, {1}), [](std::uint8_t, Serialized_payload) {});
        switch (order) {
        case Order::consumer_first:
            stop_and_wait(consumer.dispatcher);
            stop_and_wait(provider.dispatcher);
            break;
        case Order::provider_first:
            stop_and_wait(provider.dispatcher);
            stop_and_wait(consumer.dispatcher);
            break;
        // The consumer's stop is started without waiting and the provider is stopped from a second
        // thread, so the two can overlap. The join must come before other leaves scope: destroying
        // a joinable std::thread ends the process.
        case Order::both_at_once: {
            auto consumer_stop = consumer.dispatcher->stop();
            std::thread other([&] { stop_and_wait(provider.dispatcher); });
            consumer_stop.wait();
            other.join();
            break;
        }
        }
        // Whatever is left to be answered is answered or dropped.
        EXPECT_EQ(call.wait_for(default_timeout), std::future_status::ready);
        consumer.dispatcher.reset();
        provider.dispatcher.reset();
        worker->drain();
    }
}

// Two consumers call, subscribe and unsubscribe in loops while the main thread publishes and
// toggles the offer. How many calls succeed depends on timing, so only the reply codes and the
// arrival of at least one reply are checked.
TEST_F(Lifecycle_test, calls_and_subscriptions_from_many_threads_while_the_provider_comes_and_goes)
{
    auto& provider = add_provider();
    provider.service.set_method_call_handler(answering_handler());
    const auto handle = find_one("svc", "1");
    auto& a = add_consumer("a", handle);
    auto& b = add_consumer("b", handle, {0}, Kind::gateway);

    std::atomic<int> unexpected_codes{0};
    std::atomic<int> replies{0};
    std::atomic<bool> done{false};
    auto hammer = [&](Service_dispatcher& dispatcher) {
        while (!done.load()) {
            dispatcher.subscribe_event(0, true);
            dispatcher.request_event_update(1);
            auto call = dispatcher.call_method(1, make_payload(0, {1}), [&](std::uint8_t code, Serialized_payload) {
                // 0 comes from answering_handler; 0xFF is the answer while the service is not
                // available, which is expected whenever a call falls into a withdrawn offer.
                if (code != 0 && code != 0xFF) {
                    ++unexpected_codes;
                }
                ++replies;
            });
            dispatcher.unsubscribe_event(0);
        }
    };
    std::thread ta([&] { hammer(*a.dispatcher); });
    std::thread tb([&] { hammer(*b.dispatcher); });
    // Even rounds withdraw the offer and odd ones restore it, while the subscription state follows
    // a cycle of three: round 0 sends not_subscribed and withdraws, round 3 sends not_subscribed
    // and offers. Round 49 is odd, so the loop ends with the service offered.
    for (int round = 0; round < 50; ++round) {
        provider.dispatcher->update_event(0, {make_payload(0, {static_cast<std::uint8_t>(round)})});
        provider.dispatcher->update_requested_event(1, {make_payload(0, {1})});
        provider.dispatcher->update_event_subscription_state(
            0, round % 3 == 0 ? Event_state::not_subscribed : Event_state::subscribed);
        if (round % 2 == 0) {
            provider.dispatcher->stop_offer();
        } else {
            provider.dispatcher->start_offer();
        }
    }
    // The first consumer leaves while the other keeps going.
    auto a_stopped = a.dispatcher->stop();
    provider.dispatcher->start_offer();
    // Let the remaining consumer get some answers before the threads end.
    const auto deadline = std::chrono::steady_clock::now() + default_timeout;
    while (replies.load() < 100 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    done = true;
    // Both threads must be out of their loops before stop_all, as they hold plain references to
    // the dispatchers; ta goes on calling into a's dispatcher even while that is stopping.
    ta.join();
    tb.join();
    a_stopped.wait();
    stop_all();
    EXPECT_EQ(unexpected_codes.load(), 0);
    EXPECT_GT(replies.load(), 0);
}

TEST_F(Lifecycle_test, consumer_released_inside_a_sample_fan_out)
{
    auto& provider = add_provider();
    const auto handle = find_one("svc", "1");
    auto& a = add_consumer("a", handle);
    auto& b = add_consumer("b", handle);
    auto& c = add_consumer("c", handle);
    for (auto* consumer : {&a, &b, &c}) {
        consumer->dispatcher->subscribe_event(0, false);
    }
    worker->drain();
    // On the worker thread, a's client drops b's dispatcher while the sample
    // is going out: b's connection goes away in the middle of the fan-out.
    a.client.m_on_sample = [&b] { b.dispatcher.reset(); };
    journal.clear();
    provider.dispatcher->update_event(0, {make_payload(0, {6})});
    worker->drain();
    // a is served first and releases b, so b gets nothing although it was subscribed when the
    // update was made; c, next in line, is still reached.
    EXPECT_EQ(journal.lines(), (Lines{"a sample 0 6", "c sample 0 6"}));
    a.client.m_on_sample = nullptr;
}

TEST_F(Lifecycle_test, consumer_released_inside_a_state_notification_pass)
{
    auto& provider = add_provider();
    // Unconfirmed subscriptions leave the event state for the test to announce, so its lines
    // appear only after the journal is cleared.
    provider.service.confirm_subscriptions_at_once(false);
    const auto handle = find_one("svc", "1");
    auto& a = add_consumer("a", handle);
    auto& b = add_consumer("b", handle);
    a.dispatcher->subscribe_event(0, false);
    b.dispatcher->subscribe_event(0, false);
    worker->drain();
    a.client.m_on_state = [&b](Service_state state) {
        if (state == Service_state::not_offered) {
            b.dispatcher.reset();
        }
    };
    journal.clear();
    provider.dispatcher->update_event_subscription_state(0, Event_state::subscribed);
    provider.dispatcher->stop_offer();
    worker->drain();
    // Both consumers hear the event state, but the withdrawn offer reaches a first, whose hook
    // releases b before b's turn.
    EXPECT_EQ(journal.lines(), (Lines{"a event state 0 1", "b event state 0 1", "a state 3 4294967295"}));
    a.client.m_on_state = nullptr;
    // The event lost its last subscriber with b; a's went with the offer.
    provider.dispatcher->start_offer();
    worker->drain();
}

TEST_F(Lifecycle_test, find_handler_that_stops_the_provider_it_found)
{
    auto& provider = add_provider();
    std::shared_ptr<Client_dispatcher> held = provider.dispatcher;
    nx::com::Future<void> stopped;
    auto find = finder->start_find_service(
        [&](std::vector<Service_handle> found) {
            journal.add("find " + std::to_string(found.size()));
            if (!found.empty() && held) {
                stopped = held->stop();
                held.reset();
            }
            // Returning true keeps the find running; without a second run the withdrawal would not
            // show up as find 0.
            return true;
        },
        "svc", "1");
    // The second line can only follow the stop made in the handler, so stopped is not read before
    // that stop was requested.
    ASSERT_TRUE(journal.wait_for_size(2));
    ASSERT_EQ(stopped.wait_for(default_timeout), std::future_status::ready);
    EXPECT_EQ(journal.lines(), (Lines{"find 1", "find 0"}));
}

TEST_F(Lifecycle_test, provider_released_without_stop_leaves_its_consumer_harmless)
{
    auto& provider = add_provider();
    provider.service.set_method_call_handler(answering_handler());
    auto& c = add_consumer("c", find_one("svc", "1"));
    c.dispatcher->subscribe_event(0, false);
    worker->drain();
    // Released on the worker thread while a consumer is still connected.
    worker->run([&] { provider.dispatcher.reset(); });
    journal.clear();
    auto call = c.dispatcher->call_method(0, make_payload(0, {1}), [this](std::uint8_t code, Serialized_payload) {
        journal.add("reply " + std::to_string(code));
    });
    c.dispatcher->unsubscribe_event(0);
    ASSERT_TRUE(journal.wait_for_size(1));
    // 255 is 0xFF, the service-not-available code; a reply from the provider's own handler would
    // have read reply 0.
    EXPECT_EQ(journal.lines(), (Lines{"reply 255"}));
    stop_and_wait(c.dispatcher);
}

TEST_F(Lifecycle_test, call_handles_released_after_everything_else)
{
    auto& provider = add_provider();
    std::atomic<int> released_on_worker{0};
    // The reply is never called, so only the returned Fake_call is left of the call, and its
    // callback notes whether it is released on the worker.
    provider.service.set_method_call_handler([&](std::uint16_t, Serialized_payload, Reply_handler&&) {
        return std::make_shared<Fake_call>([&] {
            if (worker->on_worker()) {
                ++released_on_worker;
            }
        });
    });
    auto& c = add_consumer("c", find_one("svc", "1"));
    auto call = c.dispatcher->call_method(0, make_payload(0, {1}), [](std::uint8_t, Serialized_payload) {});
    auto handle = call.get();
    // Dispatchers, consumers and providers all go before the handle. The test thread then releases
    // it, yet the count must be 1: the release is passed to the worker, and the drain lets that
    // task run.
    stop_all();
    consumers.clear();
    providers.clear();
    handle.reset();
    worker->drain();
    EXPECT_EQ(released_on_worker.load(), 1);
}

} // namespace
} // namespace oz::com::connector::test
