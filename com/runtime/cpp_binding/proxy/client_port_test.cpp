/*
 * Exercises Client_port against a runtime and a provider set up in the same process. The fixture
 * waits until its port has seen the provider's offer; a test then either plays dispatcher reports
 * by calling the port itself, or drives the provider and waits for the outcome. Recording_reports
 * objects sit behind guards in the port's event table and write what reaches them into a shared
 * journal, which the tests compare line by line. The last two tests do without the fixture: they
 * construct or release a port inside a find callback, to reach the checks for the worker thread.
 */
#include "oz/com/cpp_binding/proxy/client_port.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <future>
#include <memory>
#include <thread>

#include "oz/com/exceptions.h"
#include "test_support.h"

namespace oz::com::cpp_binding::proxy::test {
namespace {

// The tests rely on ids 0 and 1 lying inside the port's event table and on 2 being the first id
// outside it.
constexpr std::uint32_t two_events_two_methods = 0x00020002;
// Has to equal the runtime's invalid serialization type, since the tests expect a report with it
// to turn the port to not_offered.
constexpr std::uint32_t no_type = 0xFFFFFFFF;
const std::string state_record = "\"Service_state_changed\"";

// Writes every report it is given into the journal as "<name> ...".
class Recording_reports final : public Required_event_base {
public:
    Recording_reports(Journal& journal, std::string name) : m_journal(journal), m_name(std::move(name)) {}

    void service_state_changed(Service_state state) override
    {
        // Journalled before the hook runs, so the line is there even while the hook blocks.
        m_journal.add(m_name + " service " + std::to_string(static_cast<int>(state)));
        if (on_service_state) {
            on_service_state();
        }
    }
    void event_state_changed(Event_state state) override
    {
        // Written before the throw, so a test can see that the report arrived although the event
        // failed.
        m_journal.add(m_name + " event state " + std::to_string(static_cast<int>(state)));
        if (fail) {
            throw std::runtime_error("event failure");
        }
    }
    void event_updated(Serialized_payload sample) override
    {
        std::string line = m_name + " sample";
        for (auto byte : bytes_of(sample)) {
            line += " " + std::to_string(byte);
        }
        m_journal.add(line);
        if (fail) {
            throw std::runtime_error("event failure");
        }
    }

    // Runs on the thread that walks the event table, while that walk is still under way.
    std::function<void()> on_service_state;
    bool fail{false};

private:
    Journal& m_journal;
    std::string m_name;
};

// A client port of an offered instance, quiet once it has seen the offer, so
// that the test may play the dispatcher's reports itself.
class Client_port_test : public Stub_runtime_test {
protected:
    Client_port_test()
    {
        provider.dispatcher().start_offer();
        port = std::make_shared<Client_port>(find_handle("svc", "1"), two_events_two_methods);
        // The port starts with the invalid type, so 0 can only come from the dispatcher's report
        // of the offer, which arrives some time after the constructor has returned.
        EXPECT_TRUE(eventually([&] { return port->get_serialization_type() == 0; }));
        EXPECT_EQ(port->get_service_state(), Service_state::offered);
    }

    std::shared_ptr<Recording_reports> add_event(std::uint16_t id, const std::string& name)
    {
        auto event = std::make_shared<Recording_reports>(journal, name);
        guards.push_back(std::make_unique<Test_guard>(event));
        // The table keeps this raw pointer; holding the guard by unique_ptr keeps its address
        // fixed while the vector grows.
        port->register_event(id, guards.back().get());
        return event;
    }

    // Declared before the port and so destroyed after it: the provider is still there while the
    // port stops its dispatcher.
    Test_provider provider{journal, "svc", "1"};
    // Before the port: the port may use them until its dispatcher has stopped.
    std::vector<std::unique_ptr<Test_guard>> guards;
    std::shared_ptr<Client_port> port;
};

TEST_F(Client_port_test, service_state_follows_the_serialization_type_and_only_a_change_is_passed_on)
{
    add_event(0, "a");
    add_event(1, "b");
    // The offer seen by the fixture has been logged already, so the steps count from here.
    const auto records_before = capture.count(state_record);

    struct Step {
        Service_state reported;
        std::uint32_t type;
        Service_state expected;
        bool passed_on;
        bool recorded;
    };
    // The port starts at type 0. Type 7 is a change and is passed on; 7 again is recorded but
    // stops at the comparison. In the fourth row type 5 makes the port offered although
    // not_offered was reported, because the type decides. Connected and disconnected return before
    // the record is written.
    const Step steps[] = {
        {Service_state::offered, 7, Service_state::offered, true, true},
        {Service_state::offered, 7, Service_state::offered, false, true},
        {Service_state::not_offered, no_type, Service_state::not_offered, true, true},
        {Service_state::not_offered, 5, Service_state::offered, true, true},
        {Service_state::disconnected, no_type, Service_state::offered, false, false},
        {Service_state::connected, 9, Service_state::offered, false, false},
    };
    std::size_t records = records_before;
    for (const auto& step : steps) {
        journal.clear();
        port->service_state_changed(step.reported, step.type);
        EXPECT_EQ(port->get_service_state(), step.expected);
        const auto expected = std::to_string(static_cast<int>(step.expected));
        if (step.passed_on) {
            // The walk goes through the table by id, so a, at 0, hears before b, at 1.
            EXPECT_EQ(journal.lines(), (std::vector<std::string>{"a service " + expected, "b service " + expected}));
        } else {
            EXPECT_TRUE(journal.lines().empty());
        }
        records += step.recorded ? 1 : 0;
        EXPECT_EQ(capture.count(state_record), records);
    }
    // The types no_type and 9 of the last two rows were not stored; 5 from the fourth row remains.
    EXPECT_EQ(port->get_serialization_type(), 5u);
}

TEST_F(Client_port_test, event_reports_reach_only_registered_ids_inside_the_interface)
{
    auto event = add_event(1, "b");
    // Id 0 is inside the table but has no entry, 2 equals the table's size and 0xFFFF is the
    // largest id there is; none of these reports may reach an event.
    port->event_state_changed(0, Event_state::subscribed);
    port->event_updated(0, payload_of({1}), false);
    port->event_updated(2, payload_of({2}), false);
    port->event_updated(0xFFFF, payload_of({3}), false);
    port->event_state_changed(1, Event_state::subscribed);
    port->event_updated(1, payload_of({4, 5}), true);
    EXPECT_EQ(journal.lines(), (std::vector<std::string>{"b event state 1", "b sample 4 5"}));

    port->unregister_event(1);
    port->event_updated(1, payload_of({6}), false);
    EXPECT_EQ(journal.lines().size(), 2u);

    // Registration beyond the table changes nothing.
    Test_guard outside(event);
    port->register_event(2, &outside);
    port->event_updated(2, payload_of({7}), false);
    // The refused registration stored nothing, so the report for id 2 did not even lock the guard.
    EXPECT_EQ(outside.locks(), 0);
}

TEST_F(Client_port_test, a_gone_event_is_skipped_and_every_lock_is_released)
{
    // Its lock yields no event but still a done call, which the port has to make all the same.
    Test_guard empty;
    port->register_event(0, &empty);
    port->event_updated(0, payload_of({1}), false);
    port->event_state_changed(0, Event_state::subscribed);
    // Going from type 0 to no_type is a change, so the walk runs and locks the guard a third time.
    port->service_state_changed(Service_state::not_offered, no_type);
    EXPECT_EQ(empty.locks(), 3);
    EXPECT_EQ(empty.dones(), 3);
    EXPECT_TRUE(journal.lines().empty());
}

TEST_F(Client_port_test, an_event_that_throws_neither_escapes_nor_keeps_its_guard_waiting)
{
    auto failing = add_event(0, "a");
    add_event(1, "b");
    failing->fail = true;
    EXPECT_NO_THROW(port->event_updated(0, payload_of({1}), false));
    EXPECT_NO_THROW(port->event_state_changed(0, Event_state::subscribed));
    // The done call follows the report even when the report threw, once for the sample and once
    // for the event state.
    EXPECT_EQ(guards[0]->dones(), 2);
    EXPECT_GE(capture.count("Client_port::deliver"), 2u);
    port->event_updated(1, payload_of({2}), false);
    EXPECT_EQ(journal.lines(), (std::vector<std::string>{"a sample 1", "a event state 1", "b sample 2"}));
}

TEST_F(Client_port_test, registration_waits_for_a_running_service_state_pass)
{
    auto first = add_event(0, "a");
    std::promise<void> entered;
    std::promise<void> release;
    auto released = release.get_future().share();
    first->on_service_state = [&] {
        entered.set_value();
        released.wait();
    };
    std::thread pass([&] { port->service_state_changed(Service_state::not_offered, no_type); });
    // The port marks the walk as running before it calls an event, so from here on the
    // registration is bound to meet a walk in progress.
    entered.get_future().wait();

    std::atomic<bool> registered{false};
    auto late = std::make_shared<Recording_reports>(journal, "late");
    Test_guard late_guard(late);
    std::thread registration([&] {
        port->register_event(1, &late_guard);
        registered = true;
    });
    // A registration that did not wait would be done by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // An EXPECT, not an ASSERT: returning here would destroy two joinable threads, which ends the
    // process.
    EXPECT_FALSE(registered.load());
    // Lets the hook return; the walk then ends and wakes the waiting registration.
    release.set_value();
    pass.join();
    registration.join();
    EXPECT_TRUE(registered.load());
    // The pass did not see the late event, which was not there when it began.
    EXPECT_EQ(journal.lines(), (std::vector<std::string>{"a service 3"}));
    port->event_updated(1, payload_of({9}), false);
    EXPECT_EQ(journal.count("late sample 9"), 1u);
    // The guard is a local and goes before the fixture's port, so its pointer has to leave the
    // table first.
    port->unregister_event(1);
}

TEST_F(Client_port_test, an_event_leaving_during_the_pass_on_the_passing_thread_does_not_wait_for_itself)
{
    auto first = add_event(0, "a");
    add_event(1, "b");
    // The walk stands at id 0 and this runs on its own thread, so the entry of id 1 is cleared
    // without waiting. The loop then finds null there and b hears nothing.
    first->on_service_state = [&] { port->unregister_event(1); };
    auto pass =
        std::async(std::launch::async, [&] { port->service_state_changed(Service_state::not_offered, no_type); });
    ASSERT_EQ(pass.wait_for(default_timeout), std::future_status::ready);
    EXPECT_EQ(journal.lines(), (std::vector<std::string>{"a service 3"}));
}

TEST_F(Client_port_test, withdrawal_and_new_offer_of_the_provider_reach_the_events)
{
    add_event(0, "a");
    provider.dispatcher().stop_offer();
    ASSERT_TRUE(journal.wait_for("a service 3"));
    // The port stores its state before it walks the events, so once the journal line is there the
    // new state can be read without waiting.
    EXPECT_EQ(port->get_service_state(), Service_state::not_offered);
    provider.dispatcher().start_offer();
    // Registration does not replay the current state, so this line can only stem from the second
    // offer.
    ASSERT_TRUE(journal.wait_for("a service 2"));
    EXPECT_EQ(port->get_service_state(), Service_state::offered);
}

TEST_F(Client_port_test, subscriptions_reach_the_provider)
{
    add_event(0, "a");
    port->subscribe_event(0, true);
    ASSERT_TRUE(journal.wait_for("provider subscription 0 1"));
    ASSERT_TRUE(journal.wait_for("a event state 1"));
    EXPECT_TRUE(journal.wait_for("provider update request 0"));
    // Sent only after the event has heard that its subscription is confirmed.
    provider.dispatcher().update_event(0, {payload_of({3, 4})});
    EXPECT_TRUE(journal.wait_for("a sample 3 4"));
    port->unsubscribe_event(0);
    EXPECT_TRUE(journal.wait_for("provider subscription 0 0"));
}

TEST(Client_port_worker_test, construction_on_the_worker_thread_is_refused)
{
    Log_capture capture;
    oz::com::runtime::Component_singleton runtime{true, ""};
    Journal journal;
    Test_provider provider(journal, "svc", "1");
    provider.dispatcher().start_offer();
    std::promise<std::string> outcome;
    // The callback may run more than once, and setting the promise a second time would throw.
    bool answered = false;
    auto find = oz::com::runtime::Component_singleton::get_service_finder()->start_find_service(
        [&](std::vector<Service_handle> handles) {
            if (handles.empty() || answered) {
                return true;
            }
            answered = true;
            try {
                // Throws before a dispatcher is created, so nothing has to be stopped on the way
                // out.
                Client_port port(handles.front(), two_events_two_methods);
                outcome.set_value("constructed");
            } catch (const oz::com::Illegal_state_exception& error) {
                outcome.set_value(error.what());
            }
            return false;
        },
        "svc", "1");
    auto text = outcome.get_future();
    ASSERT_EQ(text.wait_for(default_timeout), std::future_status::ready);
    EXPECT_NE(text.get().find("Client_port::Client_port"), std::string::npos);
}

// The stop of the dispatcher needs the worker, so a port whose last owner
// lets it go there could never finish its destruction: the process ends
// and says why.
// What was logged, written out at the end: the platform log is written
// behind the caller's back, and the end comes at once.
Log_capture* g_capture = nullptr;

void release_a_port_on_the_worker()
{
    Log_capture capture;
    // The terminate handler is a plain function pointer and cannot capture, so it reaches the log
    // through this global.
    g_capture = &capture;
    // EXPECT_DEATH matches against stderr, hence the copy of the log there. A terminate handler
    // must not return, so it ends in abort.
    std::set_terminate([] {
        for (const auto& text : g_capture->texts()) {
            std::fprintf(stderr, "%s\n", text.c_str());
        }
        std::abort();
    });
    oz::com::runtime::Component_singleton runtime{true, ""};
    Journal journal;
    Test_provider provider(journal, "svc", "1");
    provider.dispatcher().start_offer();
    // The callback's copy and this local share one inner pointer, so a reset through either drops
    // the port's only reference. The port is made without Client_port_factory, whose deleter would
    // move the destruction to a pool thread.
    auto owner = std::make_shared<std::shared_ptr<Client_port>>(
        std::make_shared<Client_port>(find_handle("svc", "1"), two_events_two_methods));
    auto find = oz::com::runtime::Component_singleton::get_service_finder()->start_find_service(
        [owner](const std::vector<Service_handle>&) {
            owner->reset();
            return false;
        },
        "svc", "1");
    std::promise<void> never;
    // Keeps the runtime alive while the worker gets to the callback. If the process survives, the
    // function returns after the timeout and the death test fails.
    never.get_future().wait_for(default_timeout);
}

TEST(Client_port_worker_test, release_on_the_worker_thread_ends_the_process)
{
    // This style runs the test binary anew for the child instead of just forking, which matters
    // with a runtime that has threads of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(release_a_port_on_the_worker(), "Client_port::~Client_port: released on the runtime's worker thread");
}

} // namespace
} // namespace oz::com::cpp_binding::proxy::test
