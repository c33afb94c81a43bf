/*
 * Tests what consumers and the provider see of starts, method calls and event operations while a
 * scripted access control decides on them, or after it has. The fixture offers one provider, a
 * test adds a consumer, and the journal collects what both sides experience as lines to compare.
 * In hold mode a test first waits until its questions are held and then answers them by index; the
 * index counts held questions from 0 across all operations, and questions answered at once take no
 * number. The work runs on the worker's thread, so it is drained before a test claims that
 * something did or did not happen.
 */
#include <future>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "access_controlled_service_dispatcher.h"
#include "access_test_support.h"
#include "oz/com/exceptions.h"

namespace oz::com::connector::test {
namespace {

using Mode = Scripted_access_control::Mode;
using Lines = std::vector<std::string>;
using Call_future = nx::com::Future<std::shared_ptr<nx::com::runtime::Method_call>>;

class Service_access_test : public Access_fixture {
protected:
    // Offers svc/1 and looks up its handle before any consumer exists. The journal is cleared at
    // the end, so the lines of this setup do not mix with those a test compares.
    Service_access_test()
    {
        auto& provider = add_provider("1");
        // Sends the request back as the reply with code 0, so a reply line shows which request it
        // answers. A call made off the worker's thread changes the journal line and thereby fails
        // the comparison.
        provider.service.set_method_call_handler(
            [this](std::uint16_t id, Serialized_payload request, Reply_handler&& reply) {
                journal.add("provider call " + std::to_string(id) + " " + bytes_of(request) +
                            (worker->on_worker() ? "" : " off the worker"));
                if (reply) {
                    reply(0, request);
                }
                return std::shared_ptr<nx::com::runtime::Method_call>();
            });
        handle = find_one("svc", "1");
        journal.clear();
    }

    // The tag starts the line, so lines_of can pick out the replies of one call by prefix.
    Reply_handler record_reply(const std::string& tag)
    {
        return [this, tag](std::uint8_t code, Serialized_payload payload) {
            journal.add(tag + " reply " + std::to_string(code) + " " + bytes_of(payload));
        };
    }

    // The provider's view of subscriptions and calls.
    Lines provider_lines() const
    {
        Lines result;
        for (const auto& line : journal.lines()) {
            // rfind with position 0 can match only at the start of the line, which makes it a
            // prefix test. The lines kept stay in journal order, so comparing them also checks the
            // sequence.
            if (line.rfind("service subscription", 0) == 0 || line.rfind("service update request", 0) == 0 ||
                line.rfind("provider call", 0) == 0) {
                result.push_back(line);
            }
        }
        return result;
    }

    // Modes are set per operation, so a consumer can still be started this way while subscriptions
    // or calls are held.
    Consumer& started_consumer(Kind kind = Kind::local) { return add_consumer("c", handle, {0}, kind); }

    // Lets the worker drop its share of the result first: the exception
    // object is shared across threads through reference counts that
    // ThreadSanitizer cannot see.
    std::string failure_of(nx::com::Future<void>& future)
    {
        // An EXPECT, because the fatal ASSERT macros cannot be used in a function that returns a
        // value.
        EXPECT_EQ(future.wait_for(default_timeout), std::future_status::ready);
        worker->drain();
        try {
            future.get();
        } catch (const oz::com::Invalid_argument_exception& e) {
            return std::string("invalid argument: ") + e.what();
        } catch (const oz::com::Illegal_state_exception& e) {
            return std::string("illegal state: ") + e.what();
        } catch (const std::future_error& e) {
            return e.code() == std::future_errc::broken_promise ? "broken promise" : "future error";
        }
        return "none";
    }

    std::string outcome_of(Call_future& future)
    {
        EXPECT_EQ(future.wait_for(default_timeout), std::future_status::ready);
        worker->drain();
        try {
            // A handle here is the consumer's own call object: the fixture's provider returns an
            // empty one, yet accepted calls give "handle". An empty handle is what a call with an
            // invalid id gets.
            return future.get() ? "handle" : "empty handle";
        } catch (const std::future_error& e) {
            return e.code() == std::future_errc::broken_promise ? "broken promise" : "future error";
        }
    }

    Service_handle handle;
};

// --- use -----------------------------------------------------------------------

TEST_F(Service_access_test, start_completes_after_the_allowed_decision_with_the_service_connected)
{
    iam->set_mode(Operation::use_service, Mode::hold);
    // Built by hand instead of through started_consumer, so the time between the request to start
    // and its decision can be looked at.
    consumers.push_back(std::make_unique<Consumer>(journal, "c"));
    auto& c = *consumers.back();
    c.dispatcher = service_factory->create_service_dispatcher(c.client, handle, {0}, 0x00020002);
    auto started = c.dispatcher->start();
    ASSERT_TRUE(iam->wait_for_held(1));
    worker->drain();
    // The drain has run all posted work, so only the missing decision can keep the future pending.
    EXPECT_FALSE(is_ready(started));
    EXPECT_TRUE(lines_of("c ").empty());

    const auto question = iam->questions().back();
    EXPECT_EQ(question.operation, Operation::use_service);
    EXPECT_EQ(question.operation_id, 0);
    EXPECT_EQ(question.service_id, "svc");
    ASSERT_EQ(question.identity.kind, oz::com::Identity::Kind::posix);
    EXPECT_EQ(question.identity.posix.user_id, static_cast<std::uint32_t>(::getuid()));

    iam->answer(0, Policy_decision::allowed);
    ASSERT_EQ(started.wait_for(default_timeout), std::future_status::ready);
    // Rethrows if the start failed, so that an error shows here and not just as missing state
    // lines.
    started.get();
    // Reported before the future completed.
    EXPECT_EQ(lines_of("c "), (Lines{"c state 1 0", "c state 2 0"}));
}

TEST_F(Service_access_test, refused_start_fails_and_the_provider_never_sees_the_consumer)
{
    for (const auto mode : {Mode::deny, Mode::error}) {
        SCOPED_TRACE(mode == Mode::deny ? "denied" : "error");
        journal.clear();
        iam->set_mode(Operation::use_service, mode);
        // Declared before the dispatcher and so destroyed after it, as the dispatcher was created
        // with this client.
        Recording_client client(journal, "c");
        auto dispatcher = service_factory->create_service_dispatcher(client, handle, {0}, 0x00020002);
        auto started = dispatcher->start();
        EXPECT_EQ(failure_of(started), "invalid argument: iam::Policy_decision::denied");

        // Not registered: a call gets no reply at all.
        auto call = dispatcher->call_method(0, make_payload(0, {1}), record_reply("c"));
        // Only use_service is refused. The call itself is allowed and reaches the wrapped
        // dispatcher, so it yields a handle although neither provider nor consumer notices
        // anything.
        EXPECT_EQ(outcome_of(call), "handle");
        dispatcher->subscribe_event(0, false);
        worker->drain();
        EXPECT_TRUE(journal.lines().empty());
        stop_and_wait(dispatcher);
    }
}

TEST_F(Service_access_test, gateway_started_before_its_identity_is_set_is_denied_at_once)
{
    consumers.push_back(std::make_unique<Consumer>(journal, "g"));
    auto& g = *consumers.back();
    g.dispatcher = service_factory->create_gateway_service_dispatcher(g.client, handle, {0}, 0x00020002);
    auto started = g.dispatcher->start();
    EXPECT_EQ(failure_of(started), "invalid argument: iam::Policy_decision::denied");
    // The question was asked all the same, with an identity of kind none.
    EXPECT_EQ(iam->questions().back().identity.kind, oz::com::Identity::Kind::none);

    oz::com::Identity remote;
    remote.kind = oz::com::Identity::Kind::posix;
    remote.posix.process_id = 4242;
    g.dispatcher->set_identity(remote);
    // A refused start does not use up the dispatcher: the same object asks again, now with the
    // identity just set.
    auto again = g.dispatcher->start();
    EXPECT_EQ(failure_of(again), "none");
    EXPECT_EQ(iam->questions().back().identity.posix.process_id, 4242u);
    EXPECT_EQ(lines_of("g "), (Lines{"g state 1 0", "g state 2 0"}));
    const auto wrapper = std::dynamic_pointer_cast<Service_dispatcher_iam_impl>(g.dispatcher);
    ASSERT_NE(wrapper, nullptr);
    EXPECT_FALSE(wrapper->get_weak_sd().expired());  // the dispatcher it wraps
}

TEST_F(Service_access_test, allowed_start_after_stop_does_not_bring_the_consumer_back)
{
    iam->set_mode(Operation::use_service, Mode::hold);
    consumers.push_back(std::make_unique<Consumer>(journal, "c"));
    auto& c = *consumers.back();
    c.dispatcher = service_factory->create_service_dispatcher(c.client, handle, {0}, 0x00020002);
    auto started = c.dispatcher->start();
    ASSERT_TRUE(iam->wait_for_held(1));
    // Ends the round in which question 0 was asked, while its answer is still open.
    stop_and_wait(c.dispatcher);

    iam->answer(0, Policy_decision::allowed);
    // The exception differs from that of a denial, so the owner can tell its own stop from a
    // refusal.
    EXPECT_EQ(failure_of(started), "illegal state: start: stopped before access was decided");
    worker->drain();
    EXPECT_TRUE(lines_of("c ").empty());

    // A fresh start is asked and decided on its own.
    auto restarted = c.dispatcher->start();
    // Held questions are numbered on across the restart: 0 was the void one, so the new start is
    // question 1.
    ASSERT_TRUE(iam->wait_for_held(2));
    iam->answer(1, Policy_decision::allowed);
    EXPECT_EQ(failure_of(restarted), "none");
    EXPECT_EQ(lines_of("c "), (Lines{"c state 1 0", "c state 2 0"}));
}

// --- calls ---------------------------------------------------------------------

TEST_F(Service_access_test, call_with_an_invalid_id_is_refused_without_asking)
{
    auto& c = started_consumer();
    const auto asked = iam->questions().size();
    auto call = c.dispatcher->call_method(2, make_payload(0, {1}), record_reply("c"));
    // A zero timeout proves that the future was complete on return, without waiting for the
    // worker.
    EXPECT_EQ(call.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(outcome_of(call), "empty handle");
    worker->drain();
    // The question of the consumer's own start is already in the list, so the size is compared
    // with the one before the call.
    EXPECT_EQ(iam->questions().size(), asked);
    const auto logged = incidents(0x0301);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged.front().detail, "id=2 upper_bound=2 service=svc / 1");
    EXPECT_TRUE(provider_lines().empty());
}

TEST_F(Service_access_test, calls_reach_the_provider_in_the_order_their_allowed_decisions_arrive)
{
    auto& c = started_consumer();
    iam->set_mode(Operation::call_method, Mode::hold);
    auto first = c.dispatcher->call_method(0, make_payload(0, {1}), record_reply("first"));
    auto second = c.dispatcher->call_method(1, make_payload(0, {2}), record_reply("second"));
    ASSERT_TRUE(iam->wait_for_held(2));
    const auto questions = iam->questions();
    // Read from the back, because the list begins with the question that the consumer's start
    // raised.
    EXPECT_EQ(questions[questions.size() - 2].operation_id, 0);
    EXPECT_EQ(questions.back().operation_id, 1);
    EXPECT_EQ(questions.back().operation, Operation::call_method);

    // Answered in reverse, and the second call gets ahead of the first. Calls do not queue behind
    // one another as the operations of an event do.
    iam->answer(1, Policy_decision::allowed);
    iam->answer(0, Policy_decision::allowed);
    EXPECT_EQ(outcome_of(first), "handle");
    EXPECT_EQ(outcome_of(second), "handle");
    worker->drain();
    EXPECT_EQ(provider_lines(), (Lines{"provider call 1 2", "provider call 0 1"}));
    EXPECT_EQ(lines_of("first"), (Lines{"first reply 0 1"}));
    EXPECT_EQ(lines_of("second"), (Lines{"second reply 0 2"}));
}

TEST_F(Service_access_test, refused_call_breaks_its_promise_and_never_replies)
{
    auto& c = started_consumer();
    for (const auto mode : {Mode::deny, Mode::error}) {
        iam->set_mode(Operation::call_method, mode);
        auto call = c.dispatcher->call_method(0, make_payload(0, {1}), record_reply("c"));
        // Neither a value nor an exception is set; the handler that held the promise returns
        // without using it. An error in deciding ends the same way as a denial.
        EXPECT_EQ(outcome_of(call), "broken promise");
    }
    worker->drain();
    EXPECT_TRUE(provider_lines().empty());
    EXPECT_TRUE(lines_of("c reply").empty());
}

TEST_F(Service_access_test, decisions_after_the_owner_let_go_are_ignored)
{
    auto& c = started_consumer();
    iam->set_mode(Operation::call_method, Mode::hold);
    iam->set_mode(Operation::subscribe_event, Mode::hold);
    auto call = c.dispatcher->call_method(0, make_payload(0, {1}), record_reply("c"));
    c.dispatcher->subscribe_event(0, false);
    ASSERT_TRUE(iam->wait_for_held(2));
    stop_and_wait(c.dispatcher);
    c.dispatcher.reset();

    // Question 0 is the call and question 1 the subscription, in the order they were requested.
    iam->answer(0, Policy_decision::allowed);
    iam->answer(1, Policy_decision::allowed);
    // The carried decision no longer finds the wrapper and is dropped together with the promise it
    // held, so the future fails instead of waiting on.
    EXPECT_EQ(outcome_of(call), "broken promise");
    worker->drain();
    EXPECT_TRUE(provider_lines().empty());
}

TEST_F(Service_access_test, decisions_on_questions_asked_before_a_stop_are_void)
{
    auto& c = started_consumer();
    iam->set_mode(Operation::call_method, Mode::hold);
    iam->set_mode(Operation::subscribe_event, Mode::hold);
    auto call = c.dispatcher->call_method(0, make_payload(0, {1}), record_reply("c"));
    c.dispatcher->subscribe_event(0, false);
    ASSERT_TRUE(iam->wait_for_held(2));
    stop_and_wait(c.dispatcher);
    // Started again on purpose: the wrapper lives and is connected once more, so only the round
    // tells the old answers from new ones.
    start_and_wait(c.dispatcher);
    journal.clear();

    iam->answer(0, Policy_decision::allowed);
    iam->answer(1, Policy_decision::allowed);
    EXPECT_EQ(outcome_of(call), "broken promise");
    worker->drain();
    // Both late answers were allowed, yet neither the call nor the subscription may show up in the
    // new round.
    EXPECT_TRUE(provider_lines().empty());

    // Questions of the new start go through.
    c.dispatcher->subscribe_event(1, false);
    ASSERT_TRUE(iam->wait_for_held(3));
    // The two void questions keep their numbers, so the first one of the new round is 2.
    iam->answer(2, Policy_decision::allowed);
    worker->drain();
    EXPECT_EQ(provider_lines(), (Lines{"service subscription 1 1"}));
}

// --- subscriptions -------------------------------------------------------------

TEST_F(Service_access_test, unsubscription_waits_for_the_decision_on_its_subscription)
{
    struct Case {
        Policy_decision decision;
        Lines provider;
    };
    // In the refused cases the unsubscription is still passed on, but with nothing subscribed the
    // provider hears nothing of it, hence the empty lists.
    const Case cases[] = {
        {Policy_decision::allowed, {"service subscription 0 1", "service subscription 0 0"}},
        {Policy_decision::denied, {}},
        {decision_error, {}},
    };
    // Runs on through the cases, as the held questions do: the second case waits for 2 and answers
    // index 1.
    std::size_t held = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.decision));
        auto& consumer = started_consumer();
        journal.clear();
        iam->set_mode(Operation::subscribe_event, Mode::hold);
        consumer.dispatcher->subscribe_event(0, false);
        consumer.dispatcher->unsubscribe_event(0);
        ASSERT_TRUE(iam->wait_for_held(++held));
        worker->drain();
        // The unsubscription needs no decision of its own, but passing it now would let it
        // overtake the subscription and leave the event subscribed in the end.
        EXPECT_TRUE(provider_lines().empty());
        EXPECT_EQ(iam->questions().back().operation, Operation::subscribe_event);

        iam->answer(held - 1, c.decision);
        worker->drain();
        EXPECT_EQ(provider_lines(), c.provider);
        // Each case adds a consumer of its own, so the previous one is stopped and released before
        // the next list of lines is compared.
        stop_and_wait(consumer.dispatcher);
        consumer.dispatcher.reset();
    }
}

TEST_F(Service_access_test, update_request_before_any_subscription_follows_the_first_allowed_one)
{
    auto& c = started_consumer();
    // Set aside and counted, since no subscription of event 0 has been requested yet.
    c.dispatcher->request_event_update(0);
    worker->drain();
    EXPECT_TRUE(provider_lines().empty());

    iam->set_mode(Operation::subscribe_event, Mode::deny);
    c.dispatcher->subscribe_event(0, false);
    worker->drain();
    // The denied subscription must neither pass on the early request nor use it up.
    EXPECT_TRUE(provider_lines().empty());

    iam->set_mode(Operation::subscribe_event, Mode::allow);
    c.dispatcher->subscribe_event(0, false);
    worker->drain();
    // Both subscriptions were made without an update on subscription, so the update line can only
    // come from the early request. It appears once and after the subscription.
    EXPECT_EQ(provider_lines(), (Lines{"service subscription 0 1", "service update request 0"}));
}

TEST_F(Service_access_test, after_a_denied_subscription_event_operations_pass_straight_through)
{
    auto& c = started_consumer();
    worker->drain();
    journal.clear();

    iam->set_mode(Operation::subscribe_event, Mode::deny);
    c.dispatcher->subscribe_event(1, false);
    worker->drain();
    // Unlike in the test above, a subscription has been requested by now. The denial emptied the
    // queue, so the request goes straight on instead of being set aside.
    c.dispatcher->request_event_update(1);
    worker->drain();
    EXPECT_EQ(provider_lines(), (Lines{"service update request 1"}));
}

TEST_F(Service_access_test, stale_unsubscription_does_not_cancel_a_later_subscription)
{
    auto& c = started_consumer();
    // Before any subscription there is nothing to undo.
    c.dispatcher->unsubscribe_event(0);
    iam->set_mode(Operation::subscribe_event, Mode::hold);
    c.dispatcher->subscribe_event(0, false);
    ASSERT_TRUE(iam->wait_for_held(1));
    iam->answer(0, Policy_decision::allowed);
    worker->drain();
    // Had the early unsubscription been queued, a line "service subscription 0 0" would follow.
    EXPECT_EQ(provider_lines(), (Lines{"service subscription 0 1"}));

    // Behind a subscription that is then denied, out of order with the next.
    journal.clear();
    c.dispatcher->subscribe_event(1, false);
    c.dispatcher->unsubscribe_event(1);
    c.dispatcher->subscribe_event(1, false);
    ASSERT_TRUE(iam->wait_for_held(3));
    // Question 2 is the second subscription of event 1. Question 1 stands ahead of it in the queue
    // and is still open, so the allowed answer is only noted.
    iam->answer(2, Policy_decision::allowed);
    worker->drain();
    EXPECT_TRUE(provider_lines().empty()) << "overtook the earlier subscription";
    iam->answer(1, Policy_decision::denied);
    worker->drain();
    // The denial releases the whole queue at once: the first subscription is dropped, the
    // unsubscription finds nothing to undo, and the second subscription, already allowed, takes
    // effect last.
    EXPECT_EQ(provider_lines(), (Lines{"service subscription 1 1"}));
}

TEST_F(Service_access_test, unsubscription_behind_a_denied_resubscription_still_ends_the_standing_one)
{
    auto& c = started_consumer();
    c.dispatcher->subscribe_event(0, false);
    worker->drain();
    iam->set_mode(Operation::subscribe_event, Mode::hold);
    // Asked anew although the event is already subscribed. The denial refuses this request only
    // and leaves the standing subscription to the unsubscription behind it.
    c.dispatcher->subscribe_event(0, false);
    c.dispatcher->unsubscribe_event(0);
    ASSERT_TRUE(iam->wait_for_held(1));
    iam->answer(0, Policy_decision::denied);
    worker->drain();
    EXPECT_EQ(provider_lines(), (Lines{"service subscription 0 1", "service subscription 0 0"}));
}

TEST_F(Service_access_test, held_operations_are_bounded)
{
    auto& c = started_consumer();
    constexpr auto bound = Service_dispatcher_iam_impl::max_held_operations;
    iam->set_mode(Operation::subscribe_event, Mode::hold);
    c.dispatcher->subscribe_event(0, false);
    // With a bound of 64 this runs 66 times. The subscription of event 0 is already queued and
    // takes one of its 64 places, so event 0 runs out of room one turn before event 1.
    for (std::size_t i = 0; i < bound + 2; ++i) {
        c.dispatcher->unsubscribe_event(0);
        c.dispatcher->request_event_update(1);
    }
    c.dispatcher->subscribe_event(1, false);
    worker->drain();
    ASSERT_TRUE(iam->wait_for_held(1));
    // Event 0: the subscription and bound - 1 unsubscriptions wait; event 1:
    // bound update requests wait, its subscription is refused unasked.
    const auto refused = incidents(0x0701);
    // Of 66 unsubscriptions 63 fit, which leaves 3 refused; of 66 update requests 64 fit, which
    // leaves 2; the subscription of event 1 is the last one refused.
    ASSERT_EQ(refused.size(), 3u + 2u + 1u);
    EXPECT_EQ(refused.front().text, "event operation refused: too many held back!");
    EXPECT_EQ(refused.front().detail, "operation=unsubscribe_event id=0 service=svc");
    EXPECT_EQ(refused.back().detail, "operation=subscribe_event id=1 service=svc");
    // Only event 0 was asked about. The subscription of event 1 was turned away for lack of room
    // before a question could be raised.
    EXPECT_EQ(iam->count(Operation::subscribe_event), 1u);

    iam->answer(0, Policy_decision::allowed);
    worker->drain();
    // All 63 waiting unsubscriptions are passed on, but the provider is told once, as the first of
    // them already ends the subscription.
    EXPECT_EQ(provider_lines(), (Lines{"service subscription 0 1", "service subscription 0 0"}));
}

TEST_F(Service_access_test, never_answered_subscription_holds_its_event_only)
{
    auto& c = started_consumer();
    iam->set_mode(Operation::subscribe_event, Mode::never);
    c.dispatcher->subscribe_event(0, false);
    c.dispatcher->request_event_update(0);
    worker->drain();
    // Applies to later questions; the one on event 0 stays unanswered.
    iam->set_mode(Operation::subscribe_event, Mode::allow);
    c.dispatcher->subscribe_event(1, true);
    worker->drain();
    // The update line for event 1 comes from subscribing with update_on_subscription set. Nothing
    // of event 0 appears, as its update request still waits behind the undecided subscription.
    EXPECT_EQ(provider_lines(), (Lines{"service subscription 1 1", "service update request 1"}));
}

} // namespace
} // namespace oz::com::connector::test
