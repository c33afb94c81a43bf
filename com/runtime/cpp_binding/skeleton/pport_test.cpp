#include "oz/com/cpp_binding/skeleton/pport.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <unistd.h>

#include "oz/com/connector/client.h"
#include "oz/com/connector/service_dispatcher.h"
#include "oz/com/connector/service_dispatcher_factory.h"
#include "oz/com/connector/service_finder.h"
#include "oz/com/cpp_binding/skeleton/method_dispatcher.h"
#include "oz/com/cpp_binding/skeleton/method_processor.h"
#include "oz/com/cpp_binding/skeleton/service_port.h"
#include "oz/com/exceptions.h"
#include "oz/com/runtime/thread_pool_factory.h"
#include "nx/testing/gate.h"
#include "nx/testing/journal.h"
#include "test_support.h"

namespace oz::com::cpp_binding::skeleton {
namespace {

using nx::com::runtime::Serialized_payload;

using nx::com::runtime::Event_state;
using nx::com::runtime::Service_handle;
using test::default_timeout;
using test::payload_of;
using test::Recording_event;
using test::Reply_recorder;
using test::Test_consumer;
using Mode = Method_call_processing_mode;
using Service_state = nx::com::runtime::Client::Service_state;

const std::vector<std::uint32_t> none_known{0xFFFFFFFFu};

class Pport_test : public test::Stub_runtime_test {
protected:
    oz::com::static_thread_pool& provider_pool()
    {
        return oz::com::runtime::Component_singleton::get_thread_pool_factory()->get_thread_pool(1);
    }
};

TEST_F(Pport_test, EventTableHasOneEntryPerEventOfTheDescription)
{
    // Two events, three methods.
    Pport port("test.Pport", "events", 0x00030002);
    EXPECT_EQ(port.get_description().event_id_bound, 2);
    EXPECT_EQ(port.get_description().method_id_bound, 3);
    Recording_event event;
    port.register_event(1, &event);
    auto& service = *port.get_service_port();

    EXPECT_TRUE(service.request_event_update(0).empty());
    EXPECT_EQ(event.update_requests(), 0);
    EXPECT_TRUE(service.request_event_update(1).empty());
    EXPECT_EQ(event.update_requests(), 1);

    // Ids beyond the table name no event.
    EXPECT_TRUE(service.request_event_update(2).empty());
    service.set_event_serialization_types(2, {0});
    EXPECT_TRUE(event.types().empty());
}

TEST_F(Pport_test, UnregisteredEventIsNoLongerCalled)
{
    Pport port("test.Pport", "unregister", 0x00000002);
    Recording_event event;
    port.register_event(0, &event);
    port.unregister_event(0);
    port.get_service_port()->request_event_update(0);
    port.get_service_port()->set_event_serialization_types(0, {0});
    EXPECT_EQ(event.update_requests(), 0);
    EXPECT_TRUE(event.types().empty());
}

// An event whose answer to an update request is whatever the test makes it.
class Callback_event final : public Provided_event_base {
public:
    explicit Callback_event(std::function<void()> on_request) : m_on_request(std::move(on_request)) {}
    void request_update() override { m_on_request(); }
    void set_serialization_types(const std::vector<std::uint32_t>&) override {}

private:
    std::function<void()> m_on_request;
};

TEST_F(Pport_test, EventLeavesTheTableOnlyOnceARequestInsideItHasReturned)
{
    Pport port("test.Pport", "leaving", 0x00000002);
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false;
    bool open = false;
    Callback_event gated([&] {
        std::unique_lock<std::mutex> lock(mutex);
        inside = true;
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
    });
    port.register_event(0, &gated);
    auto request = std::async(std::launch::async, [&] { port.get_service_port()->request_event_update(0); });
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, default_timeout, [&] { return inside; }));
    }
    // The application's thread takes the event out while it still answers.
    auto removal = std::async(std::launch::async, [&] { port.unregister_event(0); });
    EXPECT_EQ(removal.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
    }
    EXPECT_EQ(removal.wait_for(default_timeout), std::future_status::ready);
    request.get();

    // An event may take itself out from inside its own answer.
    Callback_event leaving([&] { port.unregister_event(0); });
    port.register_event(0, &leaving);
    auto self_removal = std::async(std::launch::async, [&] { port.get_service_port()->request_event_update(0); });
    EXPECT_EQ(self_removal.wait_for(default_timeout), std::future_status::ready);
}

TEST_F(Pport_test, ConnectorCallbacksReachTheRegisteredEvent)
{
    Pport port("test.Pport", "callbacks", 0x00000002);
    Recording_event event;
    port.register_event(1, &event);
    auto& service = *port.get_service_port();
    service.set_event_serialization_types(1, {0});
    EXPECT_EQ(event.types(), (std::vector<std::vector<std::uint32_t>>{{0}}));
    EXPECT_EQ(service.event_subscription_changed(1, Event_state::subscribed), Event_state::subscribed);
    EXPECT_EQ(service.event_subscription_changed(1, Event_state::not_subscribed), Event_state::not_subscribed);
}

TEST_F(Pport_test, StopOfferForgetsTheSerializationTypesOfRegisteredEvents)
{
    Pport port("test.Pport", "stop_offer", 0x00000002);
    Recording_event first;
    Recording_event second;
    port.register_event(0, &first);
    port.register_event(1, &second);
    port.start_offer();
    port.stop_offer();
    EXPECT_EQ(first.types(), (std::vector<std::vector<std::uint32_t>>{none_known}));
    EXPECT_EQ(second.types(), (std::vector<std::vector<std::uint32_t>>{none_known}));

    // Registered after the stop: told nothing until the connector sets types.
    Recording_event later;
    port.unregister_event(1);
    port.register_event(1, &later);
    EXPECT_TRUE(later.types().empty());
}

TEST_F(Pport_test, MethodCallHandlerIsEmptyUntilADispatcherStarts)
{
    Pport port("test.Pport", "handler", 0x00010000);
    EXPECT_FALSE(port.get_service_port()->get_method_call_handler());
}

TEST_F(Pport_test, InstanceCanBeRegisteredOnlyOnceAtATime)
{
    std::optional<Pport> first;
    first.emplace("test.Pport", "unique", 0x00010000);
    EXPECT_THROW(Pport("test.Pport", "unique", 0x00010000), oz::com::Invalid_argument_exception);
    first.reset();
    EXPECT_NO_THROW(Pport("test.Pport", "unique", 0x00010000));
}

TEST_F(Pport_test, AnyInstanceCannotBeProvided)
{
    EXPECT_THROW(Pport("test.Pport", "*", 0x00010000), oz::com::Invalid_argument_exception);
}

TEST_F(Pport_test, OfferedSkeletonAnswersAConsumer)
{
    Pport port("test.Pport", "echo", 0x00020000);
    auto dispatcher = std::make_shared<Method_dispatcher>(port, make_method_processor(Mode::event, provider_pool()));
    dispatcher->register_method(1, [&](std::uint16_t, Method_dispatcher::Reply reply, Serialized_payload request) {
        dispatcher->reply_method(
            reply, std::make_shared<std::vector<std::uint8_t>>(request.payload.begin, request.payload.end), 0);
    });
    dispatcher->start();
    port.start_offer();

    Reply_recorder replies;
    {
        Test_consumer consumer("test.Pport", "echo", 0x00020000);
        ASSERT_TRUE(consumer.wait_for_state(Service_state::offered));
        auto handle = consumer.call(1, {1, 2, 3}, replies.callback());
        ASSERT_TRUE(replies.wait_for(1));
    }
    port.stop_offer();
    dispatcher->stop();

    ASSERT_EQ(replies.replies().size(), 1u);
    EXPECT_EQ(replies.replies()[0].code, 0);
    EXPECT_EQ(replies.replies()[0].bytes, (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST_F(Pport_test, CallsWaitingAtStopOfferAreAnsweredWith255)
{
    Pport port("test.Pport", "in_flight", 0x00010000);
    auto dispatcher = std::make_shared<Method_dispatcher>(port, make_method_processor(Mode::poll, provider_pool()));
    dispatcher->register_method(
        0, [](std::uint16_t, Method_dispatcher::Reply reply, Serialized_payload) { reply(0, Serialized_payload{}); });
    dispatcher->start();
    port.start_offer();

    Reply_recorder replies;
    Test_consumer consumer("test.Pport", "in_flight", 0x00010000);
    ASSERT_TRUE(consumer.wait_for_state(Service_state::offered));
    auto first = consumer.call(0, {1}, replies.callback("first"));
    auto second = consumer.call(0, {2}, replies.callback("second"));
    // Both handles exist once the worker queued the calls.
    ASSERT_EQ(first.wait_for(default_timeout), std::future_status::ready);
    ASSERT_EQ(second.wait_for(default_timeout), std::future_status::ready);

    port.stop_offer();
    dispatcher->stop();
    ASSERT_TRUE(replies.wait_for(2));
    const auto answered = replies.replies();
    EXPECT_EQ(answered[0].tag, "first");
    EXPECT_EQ(answered[0].code, 255);
    EXPECT_EQ(answered[1].code, 255);
}

// The port's construction and destruction wait for work of the runtime's
// worker thread: there they must fail or defer instead of hanging.
TEST_F(Pport_test, PortConstructionOnTheWorkerThreadFails)
{
    Pport anchor("test.Pport", "anchor", 0x00010000);
    anchor.start_offer();

    std::promise<std::string> failure;
    auto find = oz::com::runtime::Component_singleton::get_service_finder()->start_find_service(
        [&failure](std::vector<Service_handle> handles) {
            if (handles.empty()) {
                return true;
            }
            try {
                Pport port("test.Pport", "on_worker", 0x00010000);
                failure.set_value("constructed");
            } catch (const oz::com::Illegal_state_exception& e) {
                failure.set_value(e.what());
            } catch (...) {
                failure.set_value("other exception");
            }
            return false;
        },
        "test.Pport", "anchor");
    auto result = failure.get_future();
    ASSERT_EQ(result.wait_for(default_timeout), std::future_status::ready);
    const std::string text = result.get();
    EXPECT_NE(text.find("worker thread"), std::string::npos) << text;
    anchor.stop_offer();
}

TEST_F(Pport_test, PortDestructionOnTheWorkerThreadCompletesLater)
{
    Pport anchor("test.Pport", "anchor", 0x00010000);
    anchor.start_offer();
    auto doomed = std::make_shared<std::optional<Pport>>();
    doomed->emplace("test.Pport", "doomed", 0x00010000);

    std::promise<void> released;
    auto find = oz::com::runtime::Component_singleton::get_service_finder()->start_find_service(
        [doomed, &released](std::vector<Service_handle> handles) {
            if (handles.empty() || !doomed->has_value()) {
                return true;
            }
            doomed->reset();
            released.set_value();
            return false;
        },
        "test.Pport", "anchor");
    ASSERT_EQ(released.get_future().wait_for(default_timeout), std::future_status::ready);
    EXPECT_FALSE(capture.containing("destroyed on the communication runtime's worker thread").empty());

    // The withdrawal finishes on the worker; then the instance is free again.
    const auto deadline = std::chrono::steady_clock::now() + default_timeout;
    bool constructed = false;
    while (!constructed && std::chrono::steady_clock::now() < deadline) {
        try {
            Pport again("test.Pport", "doomed", 0x00010000);
            constructed = true;
        } catch (const oz::com::Invalid_argument_exception&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    EXPECT_TRUE(constructed);
    anchor.stop_offer();
}

// --- who calls, and the end of a consumer's connection -----------------------

// A provider that journals "call <connection>" for each call it runs and
// "ended <connection>" for each end it is told, with the caller it saw.
class Caller_test : public Pport_test {
protected:
    static constexpr std::uint32_t description = 0x00010000;

    // `end_handler`: the consumer end handler is set before the offer.
    void offer(Mode mode, std::function<void()> inside_call = {}, bool end_handler = true)
    {
        dispatcher = std::make_shared<Method_dispatcher>(port, make_method_processor(mode, provider_pool()));
        if (end_handler) {
            set_end_handler();
        }
        dispatcher->register_method(0,
                                    [this, inside_call = std::move(inside_call)](
                                        std::uint16_t, Method_dispatcher::Reply reply, Serialized_payload) {
                                        const auto* caller = oz::com::connector::current_caller();
                                        if (caller == nullptr) {
                                            journal.add("call by nobody");
                                        } else {
                                            {
                                                std::lock_guard<std::mutex> lock(mutex);
                                                callers.push_back(*caller);
                                            }
                                            journal.add("call " + std::to_string(caller->connection));
                                        }
                                        if (inside_call) {
                                            inside_call();
                                        }
                                        journal.add("returned");
                                        reply(0, Serialized_payload{});
                                    });
        dispatcher->start();
        port.start_offer();
    }

    void set_end_handler()
    {
        dispatcher->set_consumer_end_handler([this](const oz::com::connector::Caller& caller) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                ended.push_back(caller);
            }
            journal.add("ended " + std::to_string(caller.connection));
        });
    }

    void TearDown() override
    {
        gate.open();
        port.stop_offer();
        if (dispatcher) {
            dispatcher->stop();
        }
    }

    std::vector<oz::com::connector::Caller> seen_callers()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return callers;
    }

    // Where `line` stands in the journal; past the end when it is not there.
    std::size_t position(const std::string& line) const
    {
        const auto lines = journal.lines();
        return static_cast<std::size_t>(std::find(lines.begin(), lines.end(), line) - lines.begin());
    }

    Pport port{"test.Pport", "callers", description};
    std::shared_ptr<Method_dispatcher> dispatcher;
    nx::testing::Journal journal;
    nx::testing::Gate gate;
    Reply_recorder replies;
    std::mutex mutex;
    std::vector<oz::com::connector::Caller> callers;
    std::vector<oz::com::connector::Caller> ended;
};

TEST_F(Caller_test, EachCallNamesItsConsumerInThisProcessAndEachConnectionEndIsToldOnce)
{
    offer(Mode::event);
    EXPECT_EQ(oz::com::connector::current_caller(), nullptr);
    Test_consumer first("test.Pport", "callers", description);
    Test_consumer second("test.Pport", "callers", description);
    ASSERT_TRUE(first.wait_for_state(Service_state::offered));
    ASSERT_TRUE(second.wait_for_state(Service_state::offered));
    // Held until answered: letting go of one withdraws its call.
    std::vector<std::shared_ptr<nx::com::runtime::Method_call>> handles;
    for (auto* consumer : {&first, &first, &second}) {
        auto call = consumer->call(0, {1}, replies.callback());
        ASSERT_EQ(call.wait_for(default_timeout), std::future_status::ready);
        handles.push_back(call.get());
    }
    ASSERT_TRUE(replies.wait_for(3));
    // The direct path and the worker's hand the caller over alike.
    const auto seen = seen_callers();
    ASSERT_EQ(seen.size(), 3u);
    for (const auto& caller : seen) {
        EXPECT_EQ(caller.identity.kind, oz::com::Identity::Kind::posix);
        EXPECT_EQ(caller.identity.posix.process_id, static_cast<std::uint32_t>(::getpid()));
        EXPECT_EQ(caller.identity.posix.user_id, static_cast<std::uint32_t>(::getuid()));
        EXPECT_NE(caller.connection, 0u);
    }
    // Calls are queued in arrival order on the worker, not necessarily run in
    // it: the two of the first consumer share its connection number.
    std::set<std::uint64_t> connections;
    for (const auto& caller : seen) {
        connections.insert(caller.connection);
    }
    ASSERT_EQ(connections.size(), 2u);

    second.stop();
    first.stop();
    ASSERT_TRUE(journal.wait_for_size(3 * 2 + 2));
    for (const auto connection : connections) {
        EXPECT_EQ(journal.count("ended " + std::to_string(connection)), 1u);
    }
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& caller : ended) {
        EXPECT_EQ(caller.identity.posix.process_id, static_cast<std::uint32_t>(::getpid()));
    }
}

// A consumer's connection ends while one of its calls is still at the
// provider: the end is told once that call is done with, never before.
struct End_case {
    const char* name;
    Mode mode;
    // held: the handler runs, held at a gate; waiting: queued, not yet
    // polled; withdrawn: queued, then let go by the consumer.
    enum class Call { held, waiting, withdrawn } call;
    // The end handler is set only once the call is at the provider.
    bool handler_set_late{false};
};

class Consumer_end_test : public Caller_test, public ::testing::WithParamInterface<End_case> {};

TEST_P(Consumer_end_test, IsToldOnlyOnceTheConnectionsLastCallIsDoneWith)
{
    const auto& c = GetParam();
    offer(
        c.mode,
        [&] {
            if (c.call == End_case::Call::held) {
                gate.pass();
            }
        },
        !c.handler_set_late);
    Test_consumer consumer("test.Pport", "callers", description);
    ASSERT_TRUE(consumer.wait_for_state(Service_state::offered));
    auto call = consumer.call(0, {1}, replies.callback());
    ASSERT_EQ(call.wait_for(default_timeout), std::future_status::ready);
    auto handle = call.get();
    if (c.call == End_case::Call::held) {
        ASSERT_TRUE(gate.wait_held());
    }
    if (c.call == End_case::Call::withdrawn) {
        handle.reset();
    }
    if (c.handler_set_late) {
        set_end_handler();
    }

    // Returns once the provider's side let go of the connection.
    consumer.stop();
    if (c.call != End_case::Call::withdrawn) {
        EXPECT_FALSE(journal.contains_prefix("ended")) << "told while the call was still there";
        if (c.call == End_case::Call::held) {
            gate.open();
        } else {
            // The application polls the call that was left waiting.
            dispatcher->process_next_method_call_sync();
        }
    }
    const auto is_end = [](const std::string& line) { return line.starts_with("ended"); };
    ASSERT_TRUE(journal.wait_until([&](const auto& lines) { return std::any_of(lines.begin(), lines.end(), is_end); }));
    const auto lines = journal.lines();
    const auto ended_at = std::find_if(lines.begin(), lines.end(), is_end);
    if (c.call == End_case::Call::withdrawn) {
        EXPECT_EQ(position("returned"), lines.size()) << "a withdrawn call ran";
    } else {
        EXPECT_LT(position("returned"), static_cast<std::size_t>(ended_at - lines.begin()));
    }
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), is_end), 1);
}

INSTANTIATE_TEST_SUITE_P(Calls, Consumer_end_test,
                         ::testing::Values(End_case{"held_parallel", Mode::event, End_case::Call::held},
                                           End_case{"held_sequential", Mode::event_single_thread, End_case::Call::held},
                                           End_case{"waiting_polled", Mode::poll, End_case::Call::waiting},
                                           End_case{"withdrawn", Mode::poll, End_case::Call::withdrawn},
                                           End_case{"held_handler_set_late", Mode::event, End_case::Call::held, true},
                                           End_case{"waiting_handler_set_late", Mode::poll, End_case::Call::waiting,
                                                    true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace oz::com::cpp_binding::skeleton
