/*
 * Tests the provider side of a connection end to end: registration, offers, subscriptions, update
 * requests, samples and disconnection. Providers and consumers come from the shared fixture, and
 * what they observe is written as text lines into one journal, which the tests compare with the
 * expected lines. Dispatcher operations only post work to the executor, so a test drains the
 * worker before it reads the journal or the log. Clearing the journal after the setup limits a
 * comparison to the step under test, and comparing the whole journal also proves the order of the
 * calls and that nothing else happened.
 */
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "oz/com/connector/dispatcher_connection.h"
#include "oz/com/connector/service_connector.h"
#include "oz/com/exceptions.h"
#include "registry.h"
#include "test_support.h"

namespace oz::com::connector::test {
namespace {

using Lines = std::vector<std::string>;

// Turns the outcome of a start into text: "pending" after a timeout, "ok" for success, or the
// message of the Invalid_argument_exception. Any other exception leaves the function and fails the
// test. The future is consumed.
std::string start_failure(Worker& worker, nx::com::Future<void> future)
{
    // Checked before get, which would otherwise block for good if the start were never answered.
    if (future.wait_for(default_timeout) != std::future_status::ready) {
        return "pending";
    }
    // The worker lets go of its promise first: a stored exception then dies
    // on this thread, where the sanitizer can follow its reference count.
    worker.drain();
    try {
        future.get();
        return "ok";
    } catch (const oz::com::Invalid_argument_exception& e) {
        return e.what();
    }
}

using Client_dispatcher_test = Connector_fixture;

TEST_F(Client_dispatcher_test, connection_uses_the_first_provider_type_the_consumer_knows)
{
    struct Case {
        std::vector<std::uint32_t> provider;
        std::vector<std::uint32_t> consumer;
        Lines expected;
    };
    // The provider's order decides: with provider {7, 9} and consumer {9, 7} the search starts at
    // 7, finds it in the consumer's list and settles on 7, although the consumer names 9 first. In
    // the other rows nothing matches, connect returns null and the consumer records no line.
    const Case cases[] = {
        {{7, 9}, {9, 7}, {"c0 state 1 7", "c0 state 2 7"}},
        {{7}, {3}, {}},
        {{}, {0}, {}},
    };
    int index = 0;
    for (const auto& c : cases) {
        // Each row gets its own instance, because the providers of earlier rows are still
        // registered. The expected lines name c0, so the row that connects has to stay first.
        const auto instance = std::to_string(index);
        const auto name = "c" + instance;
        add_provider(instance, c.provider);
        add_consumer(name, find_one("svc", instance), c.consumer);
        EXPECT_EQ(lines_of(name + " "), c.expected) << "case " << index;
        ++index;
    }
}

TEST_F(Client_dispatcher_test, start_reports_invalid_and_taken_instances)
{
    // Declared before the dispatchers that refer to it, so it is destroyed after them.
    Recording_service service(journal);
    auto any = client_factory->create_client_dispatcher(service, "svc", "*", {0}, 0);
    EXPECT_EQ(start_failure(*worker, any->start()), "invalid instance identifier 'Any'");
    // Stopping must complete even though the start failed before anything was registered.
    stop_and_wait(any);

    auto& first = add_provider("1");
    auto& consumer = add_consumer("c", find_one("svc", "1"));
    auto second = client_factory->create_client_dispatcher(service, "svc", "1", {0}, 0);
    EXPECT_EQ(start_failure(*worker, second->start()), "instance identifier already in use!");
    // Must have no effect: without a registration start_offer_impl returns at once.
    second->start_offer();
    stop_and_wait(second);
    // Just the two lines from connecting to the first provider; an offer by the refused one would
    // have added more.
    EXPECT_EQ(lines_of("c "), (Lines{"c state 1 0", "c state 2 0"}));

    // The first provider is untouched.
    journal.clear();
    // Posted ahead of the subscription, so payload 1 finds no subscriber and only payload 2
    // arrives below.
    first.dispatcher->update_event(0, {make_payload(0, {1})});
    consumer.dispatcher->subscribe_event(0, false);
    worker->drain();
    first.dispatcher->update_event(0, {make_payload(0, {2})});
    worker->drain();
    EXPECT_EQ(lines_of("c "), (Lines{"c event state 0 1", "c sample 0 2"}));
}

TEST_F(Client_dispatcher_test, daemon_decides_system_registrations)
{
    Recording_service service(journal);
    daemon->set_answer(Fake_daemon_registry::Answer::refuse);
    auto refused = client_factory->create_client_dispatcher(service, "svc", "1", {0}, 0);
    EXPECT_EQ(start_failure(*worker, refused->start()), "instance identifier already in use!");
    refused->start_offer();
    worker->drain();
    // The offer made after the refusal must not make the instance visible to finds.
    EXPECT_TRUE(current_instances("svc", "1").empty());
    stop_and_wait(refused);

    daemon->set_answer(Fake_daemon_registry::Answer::hold);
    auto held = client_factory->create_client_dispatcher(service, "svc", "2", {0}, 0);
    auto start = held->start();
    worker->drain();
    // The start may not complete on the local registration alone; it waits for the daemon's
    // answer.
    EXPECT_EQ(start.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    daemon->answer_held(true);
    EXPECT_EQ(start_failure(*worker, std::move(start)), "ok");
    stop_and_wait(held);
    // Counts the held registration only, as the refused one left nothing to release.
    EXPECT_EQ(daemon->released_registrations(), 1);

    // Local starts never ask the daemon.
    auto local = client_factory->create_gateway_client_dispatcher(service, "svc", "3", {0}, 0);
    // The daemon was last told to hold its answers, so a local start that asked it would come back
    // as pending.
    EXPECT_EQ(start_failure(*worker, local->start_local()), "ok");
    stop_and_wait(local);
    // The refused instance is listed too, since this records what was asked and not what was
    // granted. Instance 3 is missing because it was started locally.
    EXPECT_EQ(daemon->registrations(), (Lines{"svc/1", "svc/2"}));
}

TEST_F(Client_dispatcher_test, stopping_before_the_daemon_answers_withdraws_at_once)
{
    daemon->set_answer(Fake_daemon_registry::Answer::hold);
    Recording_service service(journal);
    auto dispatcher = client_factory->create_client_dispatcher(service, "svc", "1", {0}, 0);
    auto start = dispatcher->start();
    // Allowed before the daemon answers: the dispatcher holds its registration from the moment
    // register_service returns.
    dispatcher->start_offer();
    worker->drain();
    EXPECT_EQ(current_instances("svc", "1").size(), 1u);

    stop_and_wait(dispatcher);
    // Checked while the answer is still held, which shows that the withdrawal does not wait for
    // it.
    EXPECT_TRUE(current_instances("svc", "1").empty());
    daemon->answer_held(true);
    worker->drain();
    // The answer only ends the registration it brought.
    EXPECT_EQ(daemon->released_registrations(), 1);
    // The handler was dropped without being run, and the promise it held went with it unfulfilled.
    // The future therefore becomes ready with a broken promise, which get reports as
    // std::future_error.
    EXPECT_EQ(start.wait_for(default_timeout), std::future_status::ready);
    EXPECT_THROW(start.get(), std::future_error);
}

TEST_F(Client_dispatcher_test, provider_confirming_at_once_sees_first_and_last_subscriber_only)
{
    auto& provider = add_provider();
    const auto handle = find_one("svc", "1");
    auto& a = add_consumer("a", handle);
    auto& b = add_consumer("b", handle);
    journal.clear();

    a.dispatcher->subscribe_event(0, false);
    b.dispatcher->subscribe_event(0, false);
    worker->drain();
    // The service is asked once, for the first subscriber. The second one is told the confirmed
    // state directly, without another call to the service.
    EXPECT_EQ(journal.lines(),
              (Lines{"service types 0 [ 0 ]", "service subscription 0 1", "a event state 0 1", "b event state 0 1"}));

    journal.clear();
    a.dispatcher->unsubscribe_event(0);
    worker->drain();
    // One subscriber is left, so the service must not hear of this departure.
    EXPECT_TRUE(journal.lines().empty());
    b.dispatcher->unsubscribe_event(0);
    worker->drain();
    // The types are emptied before the service is told that the subscription has ended.
    EXPECT_EQ(journal.lines(), (Lines{"service types 0 [ ]", "service subscription 0 0"}));
    (void)provider;
}

TEST_F(Client_dispatcher_test, provider_confirming_later_leaves_subscribers_waiting)
{
    auto& provider = add_provider("1", {0, 4});
    // The service now leaves the subscription unconfirmed until update_event_subscription_state is
    // called.
    provider.service.confirm_subscriptions_at_once(false);
    const auto handle = find_one("svc", "1");
    auto& a = add_consumer("a", handle);
    auto& b = add_consumer("b", handle);
    a.dispatcher->subscribe_event(1, false);
    b.dispatcher->subscribe_event(1, false);
    worker->drain();
    // Neither consumer may read subscribed before the confirmation; the second check below covers
    // the service, which was still asked only once for both.
    EXPECT_TRUE(lines_of("a event").empty());
    // Subscribed events are produced in every type the provider offers.
    EXPECT_EQ(lines_of("service types"), (Lines{"service types 1 [ 0 4 ]"}));

    // One confirmation reaches all the subscribers that are waiting.
    provider.dispatcher->update_event_subscription_state(1, Event_state::subscribed);
    worker->drain();
    EXPECT_EQ(lines_of("a event"), (Lines{"a event state 1 1"}));
    EXPECT_EQ(lines_of("b event"), (Lines{"b event state 1 1"}));
}

// The last subscriber ended the subscription, and another consumer renews
// it: the newcomer hears subscribed only once the service has taken the
// subscription again (its types set and told), never at once from what the
// ended one left; a confirmation that comes after the last subscriber left
// confirms nothing. Otherwise a sample sent as soon as the newcomer reads
// subscribed would be dropped by the provider.
TEST_F(Client_dispatcher_test, a_renewed_subscription_is_subscribed_only_once_the_service_took_it_again)
{
    // Both rounds run in one fixture, so each has its own instance and consumer names; otherwise
    // the second would meet the first round's provider and lines.
    for (const bool at_once : {true, false}) {
        SCOPED_TRACE(at_once ? "the provider confirms at once" : "the provider confirms later");
        const std::string instance = at_once ? "1" : "2";
        auto& provider = add_provider(instance);
        provider.service.confirm_subscriptions_at_once(at_once);
        const auto handle = find_one("svc", instance);
        const std::string first = "first" + instance;
        const std::string renewing = "renewing" + instance;
        auto& a = add_consumer(first, handle);
        auto& b = add_consumer(renewing, handle);
        a.dispatcher->subscribe_event(0, false);
        worker->drain();
        if (!at_once) {
            provider.dispatcher->update_event_subscription_state(0, Event_state::subscribed);
            worker->drain();
        }
        // Fatal if it fails, because the rest makes sense only if the first subscription really
        // was confirmed.
        ASSERT_EQ(lines_of(first + " event"), (Lines{first + " event state 0 1"}));
        a.dispatcher->unsubscribe_event(0);
        worker->drain();
        if (!at_once) {
            // Late: it confirms the subscription that has just ended.
            provider.dispatcher->update_event_subscription_state(0, Event_state::subscribed);
            worker->drain();
        }
        journal.clear();

        b.dispatcher->subscribe_event(0, false);
        worker->drain();
        if (at_once) {
            // The newcomer's line has to come last, after the service has been given the types and
            // the subscription.
            EXPECT_EQ(journal.lines(),
                      (Lines{"service types 0 [ 0 ]", "service subscription 0 1", renewing + " event state 0 1"}));
            continue;
        }
        // No line of the newcomer yet: neither the earlier confirmation nor the late one may count
        // for this subscription.
        EXPECT_EQ(journal.lines(), (Lines{"service types 0 [ 0 ]", "service subscription 0 1"}));
        provider.dispatcher->update_event_subscription_state(0, Event_state::subscribed);
        worker->drain();
        EXPECT_EQ(lines_of(renewing + " event"), (Lines{renewing + " event state 0 1"}));
    }
}

TEST_F(Client_dispatcher_test, provider_withdrawing_a_subscription_empties_the_event)
{
    auto& provider = add_provider();
    auto& a = add_consumer("a", find_one("svc", "1"));
    a.dispatcher->subscribe_event(0, false);
    worker->drain();
    journal.clear();

    // The provider ends the subscription from its own side, with no unsubscribe from the consumer.
    provider.dispatcher->update_event_subscription_state(0, Event_state::not_subscribed);
    worker->drain();
    provider.dispatcher->update_event(0, {make_payload(0, {5})});
    worker->drain();
    // The subscriber is told first, then the service gets empty types and the end of the
    // subscription. Payload 5 leaves no line, as the event has no subscribers any more.
    EXPECT_EQ(journal.lines(), (Lines{"a event state 0 0", "service types 0 [ ]", "service subscription 0 0"}));
}

TEST_F(Client_dispatcher_test, last_subscriber_leaving_by_disconnect_unsubscribes_the_event)
{
    add_provider();
    auto& a = add_consumer("a", find_one("svc", "1"));
    a.dispatcher->subscribe_event(0, false);
    worker->drain();
    journal.clear();
    // The consumer never unsubscribes; disconnect_client does it by going through all events.
    // Event 1 had no subscriber and so adds no line.
    stop_and_wait(a.dispatcher);
    EXPECT_EQ(journal.lines(), (Lines{"service types 0 [ ]", "service subscription 0 0"}));
}

TEST_F(Client_dispatcher_test, pending_update_requests_share_one_answer)
{
    auto& provider = add_provider();
    const auto handle = find_one("svc", "1");
    auto& a = add_consumer("a", handle);
    auto& b = add_consumer("b", handle);
    journal.clear();
    a.dispatcher->request_event_update(1);
    b.dispatcher->request_event_update(1);
    worker->drain();
    // The second request joins the one already pending, so the service is asked once.
    EXPECT_EQ(journal.lines(), (Lines{"service update request 1"}));

    provider.dispatcher->update_requested_event(1, {make_payload(0, {4, 2})});
    worker->drain();
    // The payload bytes 4 and 2 are printed side by side as 42. The consumer never subscribed: a
    // requested sample goes to those waiting for it.
    EXPECT_EQ(lines_of("a "), (Lines{"a sample 1 42 requested"}));
    EXPECT_EQ(lines_of("b "), (Lines{"b sample 1 42 requested"}));
}

TEST_F(Client_dispatcher_test, value_available_at_once_answers_the_request_directly)
{
    auto& provider = add_provider();
    // With a value at hand the service answers within the request itself.
    provider.service.set_current_value({make_payload(0, {7})});
    const auto handle = find_one("svc", "1");
    auto& a = add_consumer("a", handle);
    auto& b = add_consumer("b", handle);
    journal.clear();
    a.dispatcher->request_event_update(1);
    b.dispatcher->request_event_update(1);
    worker->drain();
    // The first request is answered before the second is handled, so nothing is pending for the
    // second to join and the service is asked again.
    EXPECT_EQ(journal.lines(),
              (Lines{"service update request 1", "a sample 1 7 requested", "service update request 1",
                     "b sample 1 7 requested"}));
}

TEST_F(Client_dispatcher_test, requester_that_disconnects_is_left_out_of_the_answer)
{
    auto& provider = add_provider();
    const auto handle = find_one("svc", "1");
    auto& a = add_consumer("a", handle);
    auto& b = add_consumer("b", handle);
    a.dispatcher->request_event_update(0);
    b.dispatcher->request_event_update(0);
    worker->drain();
    // The consumer leaves while its request is open. The event must forget it, or the answer below
    // would go through a pointer to a released connection.
    stop_and_wait(a.dispatcher);
    journal.clear();
    provider.dispatcher->update_requested_event(0, {make_payload(0, {1})});
    worker->drain();
    EXPECT_EQ(journal.lines(), (Lines{"b sample 0 1 requested"}));
}

TEST_F(Client_dispatcher_test, normal_sample_satisfies_pending_requests)
{
    auto& provider = add_provider();
    const auto handle = find_one("svc", "1");
    auto& subscriber = add_consumer("s", handle);
    auto& requester = add_consumer("r", handle);
    subscriber.dispatcher->subscribe_event(0, false);
    // This consumer has a pending request but no subscription.
    requester.dispatcher->request_event_update(0);
    worker->drain();
    journal.clear();

    provider.dispatcher->update_event(0, {make_payload(0, {1})});
    worker->drain();
    provider.dispatcher->update_requested_event(0, {make_payload(0, {2})});
    worker->drain();
    // Payload 1 goes to the subscriber only, yet it also settles the open request. Payload 2 is
    // then an answer that nobody waits for, and reaches neither consumer.
    EXPECT_EQ(journal.lines(), (Lines{"s sample 0 1"}));
}

TEST_F(Client_dispatcher_test, sample_goes_out_in_each_connection_type)
{
    auto& provider = add_provider("1", {1, 2});
    const auto handle = find_one("svc", "1");
    // Each consumer knows just one of the provider's two types, so the two connections settle on
    // different ones.
    auto& one = add_consumer("one", handle, {1});
    auto& two = add_consumer("two", handle, {2});
    one.dispatcher->subscribe_event(0, false);
    two.dispatcher->subscribe_event(0, false);
    worker->drain();
    journal.clear();
    // The second connection's type is missing from this sample.
    provider.dispatcher->update_event(0, {make_payload(2, {2}), make_payload(1, {1})});
    // Carries type 1 only, so the connection using type 2 gets nothing from it.
    provider.dispatcher->update_event(0, {make_payload(1, {3})});
    worker->drain();
    // Each consumer gets the payload of its own type, whatever the order of the payloads in the
    // update.
    EXPECT_EQ(journal.lines(), (Lines{"one sample 0 1", "two sample 0 2", "one sample 0 3"}));
}

TEST_F(Client_dispatcher_test, provider_side_ids_at_or_above_the_bound_are_logged_and_dropped)
{
    auto& provider = add_provider();
    auto& a = add_consumer("a", find_one("svc", "1"));
    // Both valid ids, 0 and 1, are subscribed, so a sample wrongly passed on under another id
    // would show up in the journal.
    a.dispatcher->subscribe_event(0, false);
    a.dispatcher->subscribe_event(1, false);
    worker->drain();
    journal.clear();

    // The bound is exclusive: with a bound of 2, id 2 is the first one to be refused.
    provider.dispatcher->update_event(2, {make_payload(0, {1})});
    provider.dispatcher->update_requested_event(7, {make_payload(0, {1})});
    provider.dispatcher->update_event_subscription_state(2, Event_state::not_subscribed);
    worker->drain();
    EXPECT_TRUE(journal.lines().empty());

    const auto entries = logger->entries();
    // Fatal on a mismatch, because the entries are indexed below.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].code, 0x2001);
    EXPECT_EQ(entries[0].text, "update_event: invalid id!");
    EXPECT_EQ(entries[0].detail, "id=2 upper_bound=2 service=svc / 1");
    EXPECT_EQ(entries[1].code, 0x2101);
    EXPECT_EQ(entries[1].text, "update_requested_event: invalid id!");
    EXPECT_EQ(entries[1].detail, "id=7 upper_bound=2 service=svc / 1");
    EXPECT_EQ(entries[2].code, 0x2201);
    EXPECT_EQ(entries[2].text, "update_event_subscription_state: invalid id!");
}

// A consumer that talks to the connection directly, bypassing the checks of
// the service dispatcher.
class Raw_consumer final : public Service_dispatcher_connection {
public:
    // The journal is kept by reference and must outlive the consumer.
    explicit Raw_consumer(Journal& journal) : m_journal(journal) {}
    void event_state_changed(std::uint16_t, Event_state) override { m_journal.add("raw event state"); }
    void event_updated(std::uint16_t, Serialized_payload, bool) override { m_journal.add("raw sample"); }
    // Releases the connection inside the call, as the dispatcher expects of its consumers when it
    // stops.
    void disconnect_service() override
    {
        m_journal.add("raw disconnect");
        connection.reset();
    }
    void start_offer() override { m_journal.add("raw offered"); }
    void stop_offer() override { m_journal.add("raw not offered"); }

    // Owned here; the dispatcher keeps only a plain pointer to it, and resetting it ends the
    // connection.
    std::unique_ptr<Client_dispatcher_connection> connection;
    std::shared_ptr<Client_impl> registration;

private:
    Journal& m_journal;
};

TEST_F(Client_dispatcher_test, consumer_side_ids_at_or_above_the_bound_are_logged_and_dropped)
{
    add_provider();
    const auto handle = find_one("svc", "1");
    Raw_consumer raw(journal);
    // The connection's calls belong on the executor's thread, so the body runs there instead of on
    // the test's thread.
    worker->run([&] {
        // Registering a client directly needs the concrete registry, so the fixture's finder has
        // to be one.
        auto& registry = static_cast<Registry&>(*finder);
        raw.registration = registry.register_client(handle, [&](std::weak_ptr<Service_connector> connector) {
            raw.connection = connector.lock()->connect(raw, {0});
        });
        // A failure here leaves only the lambda, before the null connection is used; the test body
        // itself goes on.
        ASSERT_NE(raw.connection, nullptr);
        EXPECT_EQ(raw.connection->get_service_interface_description(), Service_interface_description(0x00020002));
        raw.connection->subscribe(2, true);
        raw.connection->unsubscribe(3);
        raw.connection->request_event_update(4);
    });
    // Not one of the three calls may get as far as the service.
    EXPECT_TRUE(lines_of("service").empty());
    const auto entries = logger->entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].code, 0x0401);
    EXPECT_EQ(entries[0].text, "subscribe_event: invalid id! (client_dispatcher)");
    EXPECT_EQ(entries[0].detail, "id=2 upper_bound=2 service=svc / 1");
    EXPECT_EQ(entries[1].code, 0x0501);
    EXPECT_EQ(entries[1].text, "unsubscribe_event: invalid id! (client_dispatcher)");
    EXPECT_EQ(entries[2].code, 0x0601);
    EXPECT_EQ(entries[2].text, "request_event_update: invalid id! (client_dispatcher)");
    // Released on the executor's thread as well, and before the local consumer goes out of scope,
    // because the provider lives on in the fixture and was given a reference to it. The connection
    // goes before the registration.
    worker->run([&] {
        raw.connection.reset();
        raw.registration.reset();
    });
}

TEST_F(Client_dispatcher_test, withdrawal_drops_subscriptions_but_keeps_consumers_connected)
{
    auto& provider = add_provider();
    provider.service.set_current_value({make_payload(0, {9})});
    auto& a = add_consumer("a", find_one("svc", "1"));
    a.dispatcher->subscribe_event(0, false);
    worker->drain();
    journal.clear();

    provider.dispatcher->stop_offer();
    // Both updates are posted behind the withdrawal, so they run when the events are already
    // cleared and are dropped.
    provider.dispatcher->update_event(0, {make_payload(0, {1})});
    provider.dispatcher->update_requested_event(0, {make_payload(0, {1})});
    worker->drain();
    // The withdrawal is seen by the consumer alone: stop_offer_impl clears the events without
    // telling the service that their subscriptions ended. The number shown in place of a type is
    // 0xFFFFFFFF, the value of no_common_serialization_type.
    EXPECT_EQ(journal.lines(), (Lines{"a state 3 4294967295"}));

    journal.clear();
    // Builds the events afresh, with no subscribers in them.
    provider.dispatcher->start_offer();
    worker->drain();
    provider.dispatcher->update_event(0, {make_payload(0, {2})});
    worker->drain();
    // Offered again on the standing connection; the old subscription is gone.
    EXPECT_EQ(journal.lines(), (Lines{"a state 2 0"}));
}

TEST_F(Client_dispatcher_test, repeated_offer_keeps_subscriptions_and_is_not_seen_twice_by_finds)
{
    auto& provider = add_provider();
    auto& a = add_consumer("a", find_one("svc", "1"));
    a.dispatcher->subscribe_event(0, false);
    // Watches the instance, so that a second report caused by the repeated offer would leave a
    // find line.
    auto find = finder->start_find_service(
        [this](std::vector<Service_handle> found) {
            journal.add("find " + std::to_string(found.size()));
            return true;
        },
        "svc", "1");
    worker->drain();
    // Drops the report of the first offer, which the find has made by now.
    journal.clear();

    provider.dispatcher->start_offer();
    worker->drain();
    provider.dispatcher->update_event(0, {make_payload(0, {3})});
    worker->drain();
    // The consumer does hear the repeated offer, but the find does not report again. Payload 3
    // arrives without a new subscription, since start_offer_impl leaves events that already exist
    // alone.
    EXPECT_EQ(journal.lines(), (Lines{"a state 2 0", "a sample 0 3"}));
}

TEST_F(Client_dispatcher_test, stop_disconnects_every_consumer_and_ends_the_offer)
{
    auto& provider = add_provider();
    const auto handle = find_one("svc", "1");
    add_consumer("a", handle);
    add_consumer("b", handle);
    journal.clear();

    stop_and_wait(provider.dispatcher);
    // Consumers are handled one after the other in the order they connected, and each one is told
    // of the withdrawal before it is disconnected.
    EXPECT_EQ(journal.lines(),
              (Lines{"a state 3 4294967295", "a state 0 4294967295", "b state 3 4294967295", "b state 0 4294967295"}));
    // Stopping dropped the registration, so this later offer has nothing to act on and the
    // instance stays invisible.
    provider.dispatcher->start_offer();
    worker->drain();
    EXPECT_TRUE(current_instances("svc", "1").empty());
}

} // namespace
} // namespace oz::com::connector::test
