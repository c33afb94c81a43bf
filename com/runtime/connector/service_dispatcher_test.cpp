/*
 * Runs consumers and providers of one service against each other and checks what passes between
 * them. Client, service and provider handlers write to one shared journal, and the tests compare
 * its lines in order, so a test clears the journal just before the step it looks at. Much of the
 * work is posted to a worker thread; tests drain the worker before they read, unless the point is
 * that something has already happened by then. Ids that are refused show up in the logger's
 * entries instead of the journal.
 */
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "method_call_handle_post_destruction.h"
#include "test_support.h"

namespace oz::com::connector::test {
namespace {

using Lines = std::vector<std::string>;
using Call_future = nx::com::Future<std::shared_ptr<nx::com::runtime::Method_call>>;

// The handlers made here capture the fixture and write to its journal when they run, so they are
// of use only while the fixture lives.
class Service_dispatcher_test : public Connector_fixture {
protected:
    // A reply handler that records the reply and the thread it ran on.
    Reply_handler record_reply(const std::string& tag)
    {
        // The thread is looked up when the reply runs, not when the handler is made. Code 0 with
        // bytes 3 and 4 under tag "c" gives "c reply 0 34 on worker"; an empty payload leaves two
        // spaces in a row, as in "c reply 255  on worker".
        return [this, tag](std::uint8_t code, Serialized_payload payload) {
            journal.add(tag + " reply " + std::to_string(code) + " " + bytes_of(payload) +
                        (worker->on_worker() ? " on worker" : " elsewhere"));
        };
    }

    // Provider handler: records the call, answers at once with the request
    // bytes, hands back a call that records where it is released.
    Method_call_handler echo_handler()
    {
        return [this](std::uint16_t id, Serialized_payload request, Reply_handler&& reply) {
            // Written before the reply is given, so the provider's line stands ahead of the
            // consumer's reply line in the journal.
            journal.add("provider call " + std::to_string(id) + " " + bytes_of(request) +
                        (reply ? "" : " without reply"));
            // A consumer may pass an empty reply handler; the call is then recorded as "without
            // reply" and not answered.
            if (reply) {
                reply(0, request);
            }
            // The function given to the fake call runs on its release, which lets a test see both
            // when and on which thread the provider's part goes.
            return std::make_shared<Fake_call>([this] {
                journal.add(std::string("provider call released") +
                            (worker->on_worker() ? " on worker" : " elsewhere"));
            });
        };
    }

    // Waits a bounded time for the call to be handed over, not for its reply. The caller owns the
    // handle returned: letting go of it withdraws the call or, once answered, releases the
    // provider's part.
    static std::shared_ptr<nx::com::runtime::Method_call> handle_of(Call_future& future)
    {
        EXPECT_EQ(future.wait_for(default_timeout), std::future_status::ready);
        return future.get();
    }
};

TEST_F(Service_dispatcher_test, start_while_offered_reports_connected_and_offered_before_completing)
{
    // Both sides list types 5 and 0, in opposite orders. The reports below carry 5, the provider's
    // first entry, where the consumer's own order would have given 0.
    add_provider("1", {5, 0});
    const auto handle = find_one("svc", "1");
    auto& c = add_consumer("c", handle, {0, 5});
    // No drain: the reports came before the future of start.
    EXPECT_EQ(journal.lines(), (Lines{"c state 1 5", "c state 2 5"}));
    EXPECT_EQ(c.dispatcher->get_service_interface_description(), Service_interface_description(0x00020002));
}

TEST_F(Service_dispatcher_test, provider_going_and_coming_back_reconnects_without_a_new_start)
{
    auto& first = add_provider();
    add_consumer("c", find_one("svc", "1"));
    journal.clear();
    // Withdrawing the offer gives state 3 alone: the consumer is told, but stays connected until
    // the provider stops.
    first.dispatcher->stop_offer();
    worker->drain();
    EXPECT_EQ(journal.lines(), (Lines{"c state 3 4294967295"}));
    journal.clear();
    // Stopping withdraws from every consumer before disconnecting it.
    stop_and_wait(first.dispatcher);
    // State 3 is reported a second time although the offer was already withdrawn, because stop
    // withdraws in its own right; state 0 for the disconnection follows it.
    EXPECT_EQ(journal.lines(), (Lines{"c state 3 4294967295", "c state 0 4294967295"}));

    journal.clear();
    // The consumer was never stopped, so it is still waiting in the registry and the new provider
    // picks it up. Its reports are there without a drain.
    add_provider();
    EXPECT_EQ(journal.lines(), (Lines{"c state 1 0", "c state 2 0"}));
}

TEST_F(Service_dispatcher_test, subscription_with_update_goes_out_before_the_request)
{
    auto& provider = add_provider();
    // The value the service answers an update request with; it comes back below as the sample with
    // byte 8.
    provider.service.set_current_value({make_payload(0, {8})});
    const auto handle = find_one("svc", "1");
    auto& local = add_consumer("local", handle);
    auto& gateway = add_consumer("gateway", handle, {0}, Kind::gateway);
    journal.clear();

    local.dispatcher->subscribe_event(0, true);
    worker->drain();
    // The order matters here: the subscription is switched on and its state reported before the
    // update is requested, and the sample arrives marked as requested.
    EXPECT_EQ(journal.lines(),
              (Lines{"service types 0 [ 0 ]", "service subscription 0 1", "local event state 0 1",
                     "service update request 0", "local sample 0 8 requested"}));

    // A gateway subscribes only; its peer asks for the value itself.
    journal.clear();
    // The flag is true as for the local consumer, yet no "service update request" line follows:
    // the kind of consumer decides, not the argument alone.
    gateway.dispatcher->subscribe_event(1, true);
    worker->drain();
    EXPECT_EQ(journal.lines(), (Lines{"service types 1 [ 0 ]", "service subscription 1 1", "gateway event state 1 1"}));
}

TEST_F(Service_dispatcher_test, event_operations_before_the_offer_are_dropped)
{
    auto& provider = add_provider();
    // The handle is looked up while the provider still offers, so that a consumer can be built for
    // an instance that is withdrawn by the time it starts.
    const auto handle = find_one("svc", "1");
    provider.dispatcher->stop_offer();
    worker->drain();
    auto& c = add_consumer("c", handle);
    c.dispatcher->subscribe_event(0, true);
    c.dispatcher->request_event_update(1);
    c.dispatcher->unsubscribe_event(0);
    worker->drain();
    provider.dispatcher->start_offer();
    worker->drain();
    // Operations made too early are not kept for later: once the offer comes, the service hears of
    // no subscription and no request. A client that wants the event has to subscribe after state
    // 2.
    EXPECT_TRUE(lines_of("service").empty());
    EXPECT_EQ(lines_of("c "), (Lines{"c state 1 0", "c state 2 0"}));
}

TEST_F(Service_dispatcher_test, consumer_side_ids_at_or_above_the_bound_are_logged_and_dropped)
{
    add_provider();
    auto& c = add_consumer("c", find_one("svc", "1"));
    journal.clear();
    // With a bound of 2 the valid ids are 0 and 1. The four operations try the first invalid id,
    // one above it, the largest 16-bit value and, for the call, the bound itself.
    c.dispatcher->subscribe_event(2, false);
    c.dispatcher->unsubscribe_event(3);
    c.dispatcher->request_event_update(0xFFFF);
    auto call = c.dispatcher->call_method(2, make_payload(0, {1}), record_reply("c"));
    // Refused at once, without a task.
    ASSERT_EQ(call.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    // A null handle marks a refused id. A call that is valid but finds no offering provider gets a
    // real handle instead.
    EXPECT_EQ(call.get(), nullptr);
    worker->drain();
    // Neither the service nor the reply handler hears of the refused operations; a refused call is
    // not answered with 255 either.
    EXPECT_TRUE(journal.lines().empty());

    struct Expected {
        std::uint16_t code;
        const char* text;
        const char* detail;
    };
    // Listed in the order of the operations above, since entries are compared by position. Each
    // operation logs under a code of its own.
    const Expected expected[] = {
        {0x0001, "subscribe_event: invalid id!", "id=2 upper_bound=2 service=svc / 1"},
        {0x0101, "unsubscribe_event: invalid id!", "id=3 upper_bound=2 service=svc / 1"},
        {0x0201, "request_event_update: invalid id!", "id=65535 upper_bound=2 service=svc / 1"},
        {0x0301, "call_method: invalid id!", "id=2 upper_bound=2 service=svc / 1"},
    };
    const auto entries = logger->entries();
    // Stops the test on a mismatch, because the loop below uses the index of an entry to read from
    // the expected array.
    ASSERT_EQ(entries.size(), std::size(expected));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].code, expected[i].code);
        EXPECT_EQ(entries[i].text, expected[i].text);
        EXPECT_EQ(entries[i].detail, expected[i].detail);
    }
}

TEST_F(Service_dispatcher_test, call_reaches_the_provider_and_the_reply_comes_back_on_the_worker)
{
    auto& provider = add_provider();
    provider.service.set_method_call_handler(echo_handler());
    auto& c = add_consumer("c", find_one("svc", "1"));
    journal.clear();

    auto call = c.dispatcher->call_method(1, make_payload(0, {3, 4}), record_reply("c"));
    auto handle = handle_of(call);
    ASSERT_NE(handle, nullptr);
    // The future delivers the handle, not the answer, so the reply may still be on its way to the
    // worker when the handle is here.
    ASSERT_TRUE(journal.wait_for_size(2));
    EXPECT_EQ(journal.lines(), (Lines{"provider call 1 34", "c reply 0 34 on worker"}));

    // Released here, the provider's call goes on the worker thread.
    handle.reset();
    // Letting go of the handle on this thread only posts the release; its line is there for sure
    // once the worker has run that task.
    worker->drain();
    EXPECT_EQ(journal.lines().back(), "provider call released on worker");
}

// A provider that takes calls on any thread gets them on the caller's
// thread and lets go of them there too: an answered call and one withdrawn
// before its answer alike, the withdrawn one without a "not available".
TEST_F(Service_dispatcher_test, calls_to_a_provider_on_any_thread_are_released_on_the_releasing_thread)
{
    auto& provider = add_provider();
    // Set before the consumer is added, so that it connects to a provider already known to take
    // calls on any thread.
    provider.service.take_calls_on_any_thread();
    provider.service.set_method_call_handler(echo_handler());
    auto& c = add_consumer("c", find_one("svc", "1"));
    worker->drain();
    journal.clear();

    auto call = c.dispatcher->call_method(1, make_payload(0, {3, 4}), record_reply("c"));
    auto handle = handle_of(call);
    ASSERT_TRUE(journal.wait_for_size(2));
    // Only the provider's side moves to the caller's thread; the consumer's reply still runs on
    // the worker.
    EXPECT_EQ(journal.lines(), (Lines{"provider call 1 34", "c reply 0 34 on worker"}));
    handle.reset();
    // No drain is needed before this check: the release runs inside the reset, on this thread.
    EXPECT_EQ(journal.lines().back(), "provider call released elsewhere");

    // Never answers. The reply is held by the release function, so it goes when the call goes,
    // which is after the consumer has withdrawn.
    provider.service.set_method_call_handler([this](std::uint16_t id, Serialized_payload, Reply_handler&& reply) {
        journal.add("provider keeps call " + std::to_string(id));
        // Its reply goes unanswered with the call: the consumer withdrew
        // first, so no "not available" answer follows.
        return std::make_shared<Fake_call>([this, reply = std::make_shared<Reply_handler>(std::move(reply))] {
            journal.add(std::string("provider call released") + (worker->on_worker() ? " on worker" : " elsewhere"));
        });
    });
    journal.clear();
    auto kept = c.dispatcher->call_method(0, make_payload(0, {5}), record_reply("c"));
    handle_of(kept).reset();
    worker->drain();
    EXPECT_EQ(journal.lines(), (Lines{"provider keeps call 0", "provider call released elsewhere"}));

    // A call made on the worker goes through the worker's handler; such a
    // provider lets go of it on any thread all the same.
    journal.clear();
    auto from_worker = worker->run(
        [&] { return std::make_shared<Call_future>(c.dispatcher->call_method(0, make_payload(0, {6}), record_reply("c"))); });
    handle_of(*from_worker).reset();
    worker->drain();
    EXPECT_EQ(journal.lines(), (Lines{"provider keeps call 0", "provider call released elsewhere"}));
}

TEST_F(Service_dispatcher_test, call_without_reply_handler_gets_no_reply)
{
    auto& provider = add_provider();
    provider.service.set_method_call_handler(echo_handler());
    auto& c = add_consumer("c", find_one("svc", "1"));
    journal.clear();
    // The empty handler reaches the provider as empty, which echo_handler shows by testing it. The
    // provider can therefore tell that no answer is wanted.
    auto call = c.dispatcher->call_method(0, make_payload(0, {1}), Reply_handler{});
    handle_of(call).reset();
    worker->drain();
    EXPECT_EQ(journal.lines(), (Lines{"provider call 0 1 without reply", "provider call released on worker"}));
}

TEST_F(Service_dispatcher_test, call_to_an_instance_not_offered_is_answered_0xFF)
{
    struct Case {
        const char* name;
        bool withdraw; // provider registered but not offering
        bool drop_handler; // provider offering without a method handler
    };
    // In the first case the provider has a handler but no offer, in the second an offer but no
    // handler. The consumer must see the same answer in both.
    const Case cases[] = {{"withdrawn", true, false}, {"no handler", false, true}};
    int index = 0;
    for (const auto& c : cases) {
        // Each case gets an instance id of its own, "0" then "1", so the lookup cannot return the
        // provider of the other case.
        const auto instance = std::to_string(index++);
        auto& provider = add_provider(instance);
        if (!c.drop_handler) {
            provider.service.set_method_call_handler(echo_handler());
        }
        // Looked up before the withdrawal below, while the instance can still be found.
        auto& consumer = add_consumer("c", find_one("svc", instance));
        if (c.withdraw) {
            provider.dispatcher->stop_offer();
        }
        worker->drain();
        journal.clear();
        auto call = consumer.dispatcher->call_method(1, make_payload(0, {1}), record_reply("c"));
        // A handle without a provider part.
        EXPECT_NE(handle_of(call), nullptr) << c.name;
        worker->drain();
        // 0xFF is 255, and the payload is empty, hence the two spaces.
        EXPECT_EQ(journal.lines(), (Lines{"c reply 255  on worker"})) << c.name;
        stop_all();
    }
}

TEST_F(Service_dispatcher_test, call_the_provider_lets_go_of_unanswered_is_answered_0xFF_unless_withdrawn)
{
    struct Case {
        const char* name;
        bool withdraw; // the consumer releases its handle before the provider lets go
    };
    const Case cases[] = {{"dropped", false}, {"withdrawn first", true}};
    int index = 0;
    for (const auto& c : cases) {
        const auto instance = std::to_string(index++);
        auto& provider = add_provider(instance);
        // Keeps the reply until the call is released: as a skeleton that
        // queues a call for a method without handler, or drops it at once
        // while its method dispatcher starts or stops.
        auto kept = std::make_shared<Reply_handler>();
        provider.service.set_method_call_handler(
            [this, kept](std::uint16_t, Serialized_payload, Reply_handler&& reply) {
                *kept = std::move(reply);
                // Releasing the call clears the kept reply first. In the withdrawn case this is
                // the moment an unanswered reply goes, and it must stay silent as the consumer no
                // longer waits.
                return std::make_shared<Fake_call>([this, kept] {
                    *kept = nullptr;
                    journal.add("provider call released");
                });
            });
        auto& consumer = add_consumer("c", find_one("svc", instance));
        journal.clear();
        auto call = consumer.dispatcher->call_method(1, make_payload(0, {1}), record_reply("c"));
        auto handle = handle_of(call);
        ASSERT_NE(handle, nullptr) << c.name;
        worker->drain();
        if (c.withdraw) {
            // Withdraws the call. The provider's part is released on the worker and takes the
            // reply with it, so the release line is the only one expected.
            handle.reset();
            worker->drain();
            EXPECT_EQ(journal.lines(), (Lines{"provider call released"})) << c.name;
        } else {
            // Here the consumer still holds its handle while the provider drops the reply without
            // using it, so the consumer is told with 255 rather than left waiting.
            worker->post([kept] { *kept = nullptr; });
            worker->drain();
            EXPECT_EQ(journal.lines(), (Lines{"c reply 255  on worker"})) << c.name;
        }
        stop_all();
    }
}

TEST_F(Service_dispatcher_test, call_outside_start_and_stop_gets_a_handle_but_no_reply)
{
    auto& provider = add_provider();
    provider.service.set_method_call_handler(echo_handler());
    // The last argument leaves the consumer unstarted, so the first call is made before start.
    auto& c = add_consumer("c", find_one("svc", "1"), {0}, Kind::local, 0x00020002, false);
    journal.clear();
    auto before = c.dispatcher->call_method(1, make_payload(0, {1}), record_reply("before"));
    // Unlike a call to an instance that is not offered, this one is not even answered with 255:
    // outside start and stop the client gets no replies at all, only a handle.
    EXPECT_NE(handle_of(before), nullptr);
    worker->drain();

    start_and_wait(c.dispatcher);
    stop_and_wait(c.dispatcher);
    auto after = c.dispatcher->call_method(1, make_payload(0, {1}), record_reply("after"));
    EXPECT_NE(handle_of(after), nullptr);
    worker->drain();
    // stop reports nothing to the client.
    EXPECT_EQ(journal.lines(), (Lines{"c state 1 0", "c state 2 0"}));
}

TEST_F(Service_dispatcher_test, reply_after_stop_is_dropped)
{
    auto& provider = add_provider();
    // Carries the reply out of the provider's handler, so that the test can answer after the
    // consumer has stopped.
    std::promise<Reply_handler> kept;
    provider.service.set_method_call_handler([&kept](std::uint16_t, Serialized_payload, Reply_handler&& reply) {
        kept.set_value(std::move(reply));
        // A provider may hand back no call of its own; the reply it took stays usable.
        return std::shared_ptr<nx::com::runtime::Method_call>{};
    });
    auto& c = add_consumer("c", find_one("svc", "1"));
    journal.clear();
    auto call = c.dispatcher->call_method(0, make_payload(0, {1}), record_reply("c"));
    // Blocks until the provider has the call, so the stop below comes after the call was handed
    // over and not before.
    auto reply = kept.get_future().get();
    stop_and_wait(c.dispatcher);
    // The provider answers late, from its own thread.
    std::thread([&] { reply(0, make_payload(0, {2})); }).join();
    // A reply posted to the worker would run here, so the empty journal shows that it was dropped
    // and is not merely late.
    worker->drain();
    EXPECT_TRUE(journal.lines().empty());
}

TEST_F(Service_dispatcher_test, gateway_without_description_learns_the_bounds_from_its_provider)
{
    auto& provider = add_provider();
    const auto handle = find_one("svc", "1");
    // Withdrawn before the gateway starts; otherwise it would connect and learn the bounds at
    // once.
    provider.dispatcher->stop_offer();
    worker->drain();
    auto& gateway = add_consumer("g", handle, {0}, Kind::gateway_without_description);
    // Until a provider is connected the description is 0, so the bound is 0 and even id 0 is
    // refused.
    EXPECT_EQ(gateway.dispatcher->get_service_interface_description(), Service_interface_description(0));
    gateway.dispatcher->subscribe_event(0, false);
    worker->drain();
    ASSERT_EQ(logger->entries().size(), 1u);
    EXPECT_EQ(logger->entries()[0].detail, "id=0 upper_bound=0 service=svc / 1");

    provider.dispatcher->start_offer();
    worker->drain();
    // Offering again connects the waiting gateway, which takes over the provider's description;
    // event 1 is accepted from here on.
    EXPECT_EQ(gateway.dispatcher->get_service_interface_description(), Service_interface_description(0x00020002));
    gateway.dispatcher->subscribe_event(1, false);
    worker->drain();
    // Event 0, refused earlier, does not come back: only the subscription made after the bounds
    // were known reaches the service.
    EXPECT_EQ(lines_of("service subscription"), (Lines{"service subscription 1 1"}));
}

TEST_F(Service_dispatcher_test, stop_while_connected_drops_the_consumer_silently)
{
    add_provider();
    auto& c = add_consumer("c", find_one("svc", "1"));
    c.dispatcher->subscribe_event(0, false);
    worker->drain();
    journal.clear();
    stop_and_wait(c.dispatcher);
    // Stop takes back what the consumer had subscribed: the list of types is emptied, then the
    // subscription is switched off. No "c state" line appears, as the client asked for the stop
    // itself.
    EXPECT_EQ(journal.lines(), (Lines{"service types 0 [ ]", "service subscription 0 0"}));

    // Started again, it registers anew and is served at once.
    journal.clear();
    start_and_wait(c.dispatcher);
    EXPECT_EQ(journal.lines(), (Lines{"c state 1 0", "c state 2 0"}));
}

// An executor that has stopped taking tasks.
class Refusing_executor final : public oz::com::Task_executor {
public:
    // Throws without running or keeping the task, so whatever was to be released in it has no
    // thread to go to.
    void post(std::move_only_function<void()>&&) override { throw std::runtime_error("executor stopped"); }
};

TEST(Service_dispatcher_call_handle, release_the_executor_refuses_ends_the_process)
{
    // In this style the child process runs the test binary afresh up to the death statement
    // instead of going on from a plain fork, which is the sounder choice when threads may be
    // running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The provider's handle may not go on the releasing thread instead.
    EXPECT_DEATH(
        {
            auto handle = std::make_shared<Method_call_handle_post_destruction>(
                std::make_shared<Refusing_executor>(), std::make_shared<Fake_call>([] {}));
            handle.reset();
        },
        "");
}

} // namespace
} // namespace oz::com::connector::test
