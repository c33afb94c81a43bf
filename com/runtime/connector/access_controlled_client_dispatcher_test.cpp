/*
 * Tests that an instance is offered only after an allowed provide-service decision, with
 * dispatchers built by the client factory and a scripted access control answering the questions. A
 * test picks the mode for Operation::provide_service, starts a provider, calls start_offer and
 * then looks the instance up. In hold mode the test answers the questions itself: wait_for_held
 * shows that they have been asked, and answer takes an index counted from 0 in the order they were
 * held. Offers and decisions run as worker tasks, so the worker is drained before a result is
 * judged.
 */
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "access_controlled_client_dispatcher.h"
#include "access_test_support.h"

namespace oz::com::connector::test {
namespace {

using Mode = Scripted_access_control::Mode;
using Lines = std::vector<std::string>;

class Client_access_test : public Access_fixture {
protected:
    // A started, not yet offered provider of svc/<instance>.
    Provider& add_started_provider(const std::string& instance)
    {
        // Kept behind a unique_ptr, so the reference returned here stays valid when a later
        // provider makes the list grow.
        providers.push_back(std::make_unique<Provider>(journal));
        auto& provider = *providers.back();
        provider.dispatcher =
            client_factory->create_client_dispatcher(provider.service, "svc", instance, {0}, 0x00020002);
        start_and_wait(provider.dispatcher);
        return provider;
    }

    bool offered(const std::string& instance)
    {
        // Without the drain, a false result could just mean that the decision had not been worked
        // off yet.
        worker->drain();
        return !current_instances("svc", instance).empty();
    }
};

TEST_F(Client_access_test, allowed_offer_goes_ahead_only_once_decided)
{
    iam->set_mode(Operation::provide_service, Mode::hold);
    auto& provider = add_started_provider("1");

    provider.dispatcher->start_offer();
    // The question is put on the worker's thread after start_offer has returned, so it has to be
    // waited for before it can be read or answered.
    ASSERT_TRUE(iam->wait_for_held(1));
    EXPECT_FALSE(offered("1"));

    const auto question = iam->questions().back();
    EXPECT_EQ(question.operation, Operation::provide_service);
    EXPECT_EQ(question.operation_id, 0);
    EXPECT_EQ(question.service_id, "svc");
    ASSERT_EQ(question.identity.kind, oz::com::Identity::Kind::posix);
    // A local provider is asked about under the identity of its own process, although the test
    // never set one.
    EXPECT_EQ(question.identity.posix.process_id, static_cast<std::uint32_t>(::getpid()));

    iam->answer(0, Policy_decision::allowed);
    EXPECT_TRUE(offered("1"));
    EXPECT_TRUE(incidents(0x2302).empty());
}

TEST_F(Client_access_test, refused_offer_drops_the_registration_for_good)
{
    struct Case {
        const char* instance;
        Mode mode;
    };
    // An error counts as a refusal just as a denial does. Each case has its own instance, so
    // neither can see what the other left behind.
    const Case cases[] = {{"1", Mode::deny}, {"2", Mode::error}};
    int released_before = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.instance);
        iam->set_mode(Operation::provide_service, c.mode);
        auto& provider = add_started_provider(c.instance);
        provider.dispatcher->start_offer();
        EXPECT_FALSE(offered(c.instance));
        // The daemon registration ended with it.
        EXPECT_EQ(daemon->released_registrations(), released_before + 1);
        // Taken before the stop below, so the next round's count also shows that stopping a
        // refused dispatcher releases nothing more: 1 after the first case, 2 after the second.
        released_before = daemon->released_registrations();

        const auto logged = incidents(0x2302);
        ASSERT_FALSE(logged.empty());
        EXPECT_EQ(logged.back().text, "start_offer: access denied!");
        EXPECT_EQ(logged.back().detail, "service=svc");

        // Asked again, and even an allowed answer cannot offer any more.
        iam->set_mode(Operation::provide_service, Mode::allow);
        const auto asked = iam->count(Operation::provide_service);
        provider.dispatcher->start_offer();
        EXPECT_FALSE(offered(c.instance));
        // One more question was asked and allowed, so it is the lost registration and not the
        // policy that keeps the instance out.
        EXPECT_EQ(iam->count(Operation::provide_service), asked + 1);

        stop_and_wait(provider.dispatcher);
    }
}

TEST_F(Client_access_test, gateway_offered_before_its_identity_is_set_is_denied)
{
    Recording_service early_service(journal);
    auto early = client_factory->create_gateway_client_dispatcher(early_service, "svc", "1", {0}, 0x00020002);
    start_and_wait(early);
    early->start_offer();
    EXPECT_FALSE(offered("1"));
    // No mode was set in this test; the two gateways differ in their identity, and the one without
    // any is refused.
    EXPECT_EQ(iam->questions().back().identity.kind, oz::com::Identity::Kind::none);

    Recording_service late_service(journal);
    auto late = client_factory->create_gateway_client_dispatcher(late_service, "svc", "2", {0}, 0x00020002);
    oz::com::Identity remote;
    remote.kind = oz::com::Identity::Kind::tcp_ip;
    remote.tcp_ip.port = 30501;
    remote.tcp_ip.ip_version = 4;
    remote.tcp_ip.address = {10, 0, 0, 7};
    // Has to come before start_offer, since the question is asked with the identity known by then.
    late->set_identity(remote);
    auto started = late->start_local();
    ASSERT_EQ(started.wait_for(default_timeout), std::future_status::ready);
    started.get();
    late->start_offer();
    EXPECT_TRUE(offered("2"));
    const auto question = iam->questions().back();
    ASSERT_EQ(question.identity.kind, oz::com::Identity::Kind::tcp_ip);
    EXPECT_EQ(question.identity.tcp_ip.port, 30501);
    EXPECT_EQ(question.identity.tcp_ip.address[3], 7);

    stop_and_wait(early);
    stop_and_wait(late);
}

TEST_F(Client_access_test, decision_after_the_owner_let_go_is_ignored)
{
    iam->set_mode(Operation::provide_service, Mode::hold);
    auto& provider = add_started_provider("1");
    provider.dispatcher->start_offer();
    ASSERT_TRUE(iam->wait_for_held(1));
    stop_and_wait(provider.dispatcher);
    // The access control still holds the callback of question 0, which thereby outlives the test's
    // reference to the dispatcher.
    provider.dispatcher.reset();

    iam->answer(0, Policy_decision::allowed);
    EXPECT_FALSE(offered("1"));
    EXPECT_TRUE(incidents(0x2302).empty());
}

TEST_F(Client_access_test, withdrawal_voids_decisions_still_on_their_way)
{
    iam->set_mode(Operation::provide_service, Mode::hold);
    auto& provider = add_started_provider("1");

    // An allowed answer to an offer made before the withdrawal brings
    // nothing back.
    provider.dispatcher->start_offer();
    // Called without waiting for the answer: the question has been asked by the time the
    // withdrawal ends its round, which is why one held question still turns up below.
    provider.dispatcher->stop_offer();
    ASSERT_TRUE(iam->wait_for_held(1));
    iam->answer(0, Policy_decision::allowed);
    EXPECT_FALSE(offered("1"));

    // A stale denial does not cost the registration either.
    provider.dispatcher->start_offer();
    provider.dispatcher->stop_offer();
    ASSERT_TRUE(iam->wait_for_held(2));
    iam->answer(1, Policy_decision::denied);
    worker->drain();
    // A denial that still counted would release the registration, and the third offer below could
    // not succeed any more.
    EXPECT_EQ(daemon->released_registrations(), 0);

    provider.dispatcher->start_offer();
    ASSERT_TRUE(iam->wait_for_held(3));
    iam->answer(2, Policy_decision::allowed);
    EXPECT_TRUE(offered("1"));
}

TEST_F(Client_access_test, samples_and_subscriptions_pass_through)
{
    auto& provider = add_provider("1");
    auto& c = add_consumer("c", find_one("svc", "1"));
    c.dispatcher->subscribe_event(1, false);
    worker->drain();
    provider.dispatcher->update_event(1, {make_payload(0, {4, 2})});
    worker->drain();
    EXPECT_EQ(lines_of("c "), (Lines{"c state 1 0", "c state 2 0", "c event state 1 1", "c sample 1 42"}));
    auto gateway = std::dynamic_pointer_cast<Gateway_client_dispatcher>(provider.dispatcher);
    ASSERT_NE(gateway, nullptr);
    // Queried on the worker's thread. The answer matches the subscription above, which was made
    // without an update on subscription.
    EXPECT_FALSE(worker->run([&] { return gateway->event_update_on_subscription_requested(1); }));
    const auto wrapper = std::dynamic_pointer_cast<Client_dispatcher_iam_impl>(provider.dispatcher);
    ASSERT_NE(wrapper, nullptr);
    EXPECT_FALSE(wrapper->get_weak_cd().expired());  // the dispatcher it wraps
}

} // namespace
} // namespace oz::com::connector::test
