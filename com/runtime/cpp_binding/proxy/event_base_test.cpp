#include "oz/com/cpp_binding/proxy/event_base.h"

#include <memory>
#include <stdexcept>
#include <thread>

#include "oz/com/cpp_binding/proxy/client_port.h"
#include "oz/com/exceptions.h"
#include "nx/testing/gate.h"
#include "test_support.h"

namespace oz::com::cpp_binding::proxy::test {
namespace {

constexpr std::uint32_t two_events_two_methods = 0x00020002;
const std::string subscribe_record = "\"Event_subscribe_tx\"";
const std::string unsubscribe_record = "\"Event_unsubscribe_tx\"";
const std::string state_rx_record = "\"Event_subscription_state_rx\"";

// A client port that also writes what the events ask of it into the journal.
class Counting_client_port final : public Client_port {
public:
    Counting_client_port(Journal& journal, const Service_handle& handle)
        : Client_port(handle, two_events_two_methods), m_journal(journal)
    {}

    void subscribe_event(std::uint16_t event_id, bool update_on_subscription) override
    {
        if (hold_subscribe != nullptr) {
            std::exchange(hold_subscribe, nullptr)->pass();
        }
        m_journal.add("port subscribe " + std::to_string(event_id) + " " + std::to_string(update_on_subscription));
        Client_port::subscribe_event(event_id, update_on_subscription);
    }

    void unsubscribe_event(std::uint16_t event_id) override
    {
        if (hold_unsubscribe != nullptr) {
            std::exchange(hold_unsubscribe, nullptr)->pass();
        }
        if (std::exchange(fail_unsubscribe, false)) {
            throw std::runtime_error("port failure");
        }
        m_journal.add("port unsubscribe " + std::to_string(event_id));
        Client_port::unsubscribe_event(event_id);
    }

    // The next such call waits at the gate before it goes on; set before
    // the calling thread starts.
    nx::testing::Gate* hold_subscribe{nullptr};
    nx::testing::Gate* hold_unsubscribe{nullptr};
    // The next unsubscribe throws.
    bool fail_unsubscribe{false};

private:
    Journal& m_journal;
};

// An event of an offered instance that is not registered at its client port:
// the test plays the reports itself.
class Event_base_test : public Stub_runtime_test {
protected:
    Event_base_test()
    {
        provider.confirm_subscriptions_at_once(false);
        provider.dispatcher().start_offer();
        port = std::make_shared<Counting_client_port>(journal, find_handle("svc", "1"));
        EXPECT_TRUE(eventually([&] { return port->get_service_state() == Service_state::offered; }));
        event = std::make_shared<Recording_event>(journal, "event", 0, Service_info{"svc", "1"}, port);
    }

    // The journal's lines, then a fresh start.
    std::vector<std::string> take()
    {
        auto lines = journal.lines();
        journal.clear();
        return lines;
    }

    using Lines = std::vector<std::string>;

    // Apart, so that what reaches the provider later never mixes with what
    // the event does at once.
    Journal provider_journal;
    Test_provider provider{provider_journal, "svc", "1"};
    std::shared_ptr<Counting_client_port> port;
    std::shared_ptr<Recording_event> event;
    Recording_subscriber a{journal, "a"};
    Recording_subscriber b{journal, "b"};
};

TEST_F(Event_base_test, the_first_subscriber_opens_the_subscription_and_later_ones_only_hear_the_state)
{
    event->internal_subscribe(&a, true);
    EXPECT_EQ(take(), (Lines{"a state 2", "port subscribe 0 1"}));
    EXPECT_EQ(capture.count(subscribe_record), 1u);

    event->internal_subscribe(&b, false);
    EXPECT_EQ(take(), (Lines{"b state 2"}));
    EXPECT_EQ(capture.count(subscribe_record), 1u);

    event->event_state_changed(Event_state::subscribed);
    Recording_subscriber c{journal, "c"};
    take();
    event->internal_subscribe(&c, false);
    EXPECT_EQ(take(), (Lines{"c state 0"}));
}

TEST_F(Event_base_test, provider_confirmations_are_passed_on_once)
{
    event->internal_subscribe(&a, false);
    event->internal_subscribe(&b, false);
    take();
    event->event_state_changed(Event_state::subscribed);
    EXPECT_EQ(take(), (Lines{"a state 0", "b state 0"}));
    event->event_state_changed(Event_state::subscribed);
    EXPECT_TRUE(take().empty());
    event->event_state_changed(Event_state::not_subscribed);
    EXPECT_EQ(take(), (Lines{"a state 2", "b state 2"}));
    // Any other value counts as no confirmation.
    event->event_state_changed(static_cast<Event_state>(7));
    EXPECT_TRUE(take().empty());
    event->event_state_changed(Event_state::subscribed);
    EXPECT_EQ(take(), (Lines{"a state 0", "b state 0"}));
    event->event_state_changed(static_cast<Event_state>(7));
    EXPECT_EQ(take(), (Lines{"a state 2", "b state 2"}));
    EXPECT_EQ(capture.count(state_rx_record), 6u);
}

TEST_F(Event_base_test, the_last_subscriber_leaving_closes_the_subscription)
{
    event->internal_subscribe(&a, false);
    event->internal_subscribe(&b, false);
    event->event_state_changed(Event_state::subscribed);
    take();

    event->internal_unsubscribe(&a);
    EXPECT_EQ(take(), (Lines{"a state 1"}));
    EXPECT_EQ(capture.count(unsubscribe_record), 1u);

    event->internal_unsubscribe(&b);
    EXPECT_EQ(take(), (Lines{"port unsubscribe 0", "b state 1"}));
    EXPECT_EQ(capture.count(unsubscribe_record), 2u);

    // A new first subscriber starts from pending, and the provider's
    // confirmation counts again.
    event->internal_subscribe(&a, false);
    EXPECT_EQ(take(), (Lines{"a state 2", "port subscribe 0 0"}));
    event->event_state_changed(Event_state::subscribed);
    EXPECT_EQ(take(), (Lines{"a state 0"}));
}

// A port call that throws leaves the subscriber told and gives up its
// place: the next change still reaches the port.
TEST_F(Event_base_test, a_port_call_that_throws_keeps_the_later_ones_going)
{
    event->internal_subscribe(&a, false);
    take();
    port->fail_unsubscribe = true;
    EXPECT_THROW(event->internal_unsubscribe(&a), std::runtime_error);
    EXPECT_EQ(take(), (Lines{"a state 1"}));
    event->internal_subscribe(&b, false);
    EXPECT_EQ(take(), (Lines{"b state 2", "port subscribe 0 0"}));
}

TEST_F(Event_base_test, unknown_subscribers_are_ignored)
{
    event->internal_unsubscribe(&a);
    event->internal_subscribe(&b, false);
    take();
    event->internal_unsubscribe(&a);
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(capture.count(unsubscribe_record), 0u);
    EXPECT_THROW(event->internal_subscribe(nullptr, false), oz::com::Invalid_argument_exception);
}

TEST_F(Event_base_test, the_instance_going_and_coming_back_resubscribes_without_an_update_request)
{
    event->internal_subscribe(&a, true);
    event->event_state_changed(Event_state::subscribed);
    take();

    event->service_state_changed(Service_state::not_offered);
    EXPECT_EQ(take(), (Lines{"a state 2"}));
    event->service_state_changed(Service_state::not_offered);
    EXPECT_TRUE(take().empty());

    event->service_state_changed(Service_state::offered);
    EXPECT_EQ(take(), (Lines{"port subscribe 0 0"}));
    event->service_state_changed(Service_state::offered);
    EXPECT_TRUE(take().empty());
    event->event_state_changed(Event_state::subscribed);
    EXPECT_EQ(take(), (Lines{"a state 0"}));
}

TEST_F(Event_base_test, reports_without_subscribers_change_nothing_but_the_service_state)
{
    event->event_state_changed(Event_state::subscribed);
    event->service_state_changed(Service_state::not_offered);
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(capture.count(state_rx_record), 1u);

    // The stored service state is now "not offered": the same report again
    // is no change, and the return of the instance subscribes again.
    event->internal_subscribe(&a, false);
    take();
    event->service_state_changed(Service_state::not_offered);
    EXPECT_TRUE(take().empty());
    event->service_state_changed(Service_state::offered);
    EXPECT_EQ(take(), (Lines{"port subscribe 0 0"}));
}

TEST_F(Event_base_test, an_event_made_while_the_instance_is_away_starts_with_not_offered)
{
    provider.dispatcher().stop_offer();
    ASSERT_TRUE(eventually([&] { return port->get_service_state() == Service_state::not_offered; }));
    auto late = std::make_shared<Recording_event>(journal, "late", 1, Service_info{"svc", "1"}, port);
    late->internal_subscribe(&a, false);
    take();
    late->service_state_changed(Service_state::not_offered);
    EXPECT_TRUE(take().empty());
    late->service_state_changed(Service_state::offered);
    EXPECT_EQ(take(), (Lines{"port subscribe 1 0"}));
}

TEST_F(Event_base_test, a_subscriber_that_throws_does_not_keep_the_others_from_hearing)
{
    a.throw_on_callbacks();
    EXPECT_NO_THROW(event->internal_subscribe(&a, false));
    EXPECT_NO_THROW(event->internal_subscribe(&b, false));
    take();
    EXPECT_NO_THROW(event->event_state_changed(Event_state::subscribed));
    EXPECT_NO_THROW(event->event_updated(payload_of({5})));
    EXPECT_EQ(take(), (Lines{"a state 0", "b state 0", "event sample 5", "a sample", "b sample"}));
    EXPECT_GE(capture.count("a subscriber threw"), 3u);
}

TEST_F(Event_base_test, a_registered_event_follows_the_provider)
{
    Test_guard guard(event);
    port->register_event(0, &guard);
    provider.confirm_subscriptions_at_once(true);

    event->internal_subscribe(&a, false);
    ASSERT_TRUE(journal.wait_for("a state 0"));
    provider.dispatcher().update_event(0, {payload_of({1, 2})});
    ASSERT_TRUE(journal.wait_for("event sample 1 2"));
    ASSERT_TRUE(journal.wait_for("a sample"));

    provider.dispatcher().stop_offer();
    ASSERT_TRUE(journal.wait_for("a state 2"));
    provider.dispatcher().start_offer();
    // Subscribed again on the return, and confirmed by the provider.
    ASSERT_TRUE(journal.wait_for("port subscribe 0 0", 2));
    ASSERT_TRUE(journal.wait_for("a state 0", 2));

    event->internal_unsubscribe(&a);
    EXPECT_TRUE(provider_journal.wait_for("provider subscription 0 0"));
    guard.set(nullptr);
    event.reset();
    // The event cleared its entry on the way out.
    const int locks = guard.locks();
    port->event_updated(0, payload_of({3}), false);
    EXPECT_EQ(guard.locks(), locks);
    EXPECT_EQ(guard.locks(), guard.dones());
}

// The event's changes reach the provider in the order the event decided
// them, whichever threads decide them: one thread is held inside its port
// call, another decides the opposite change meanwhile. What the provider
// heard last is what the event's subscribers want.
TEST_F(Event_base_test, changes_decided_on_two_threads_reach_the_provider_in_the_order_decided)
{
    struct Case {
        const char* name;
        // Held: the last subscriber's unsubscribe, or the subscribe of the
        // instance coming back.
        bool hold_leaving;
        bool subscribed_at_the_end;
    };
    for (const Case& c : {Case{"the next first subscriber comes while the last one leaves", true, true},
                          Case{"the last subscriber leaves while the instance comes back", false, false}}) {
        SCOPED_TRACE(c.name);
        event->internal_subscribe(&a, false);
        ASSERT_TRUE(provider_journal.wait_for("provider subscription 0 1"));
        event->event_state_changed(Event_state::subscribed);
        const auto subscribes = capture.count(subscribe_record);
        const auto unsubscribes = capture.count(unsubscribe_record);
        nx::testing::Gate gate;
        std::jthread held;
        std::jthread other;
        if (c.hold_leaving) {
            port->hold_unsubscribe = &gate;
            held = std::jthread([&] { event->internal_unsubscribe(&a); });
            ASSERT_TRUE(gate.wait_held());
            other = std::jthread([&] { event->internal_subscribe(&b, false); });
            // Decided: b is told and the subscription record is written.
            ASSERT_TRUE(journal.wait_for("b state 2"));
            ASSERT_TRUE(eventually([&] { return capture.count(subscribe_record) > subscribes; }));
        } else {
            event->service_state_changed(Service_state::not_offered);
            port->hold_subscribe = &gate;
            held = std::jthread([&] { event->service_state_changed(Service_state::offered); });
            ASSERT_TRUE(gate.wait_held());
            other = std::jthread([&] { event->internal_unsubscribe(&a); });
            ASSERT_TRUE(eventually([&] { return capture.count(unsubscribe_record) > unsubscribes; }));
        }
        gate.open();
        held.join();
        other.join();
        run_on_worker("svc", "1", [](const Service_handle&) {});

        const auto lines = provider_journal.lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), c.subscribed_at_the_end ? "provider subscription 0 1" : "provider subscription 0 0")
            << ::testing::PrintToString(lines);

        // Back to no subscriber for the next case.
        event->internal_unsubscribe(&b);
        event->internal_unsubscribe(&a);
        run_on_worker("svc", "1", [](const Service_handle&) {});
        provider_journal.clear();
    }
}

} // namespace
} // namespace oz::com::cpp_binding::proxy::test
