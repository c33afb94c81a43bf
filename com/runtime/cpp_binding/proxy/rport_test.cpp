/*
 * Exercises shared payload buffers, the table of client ports and the ports made from service
 * handles, with a provider played by the test. The usual path is: the provider offers an instance,
 * a find yields its handle, a port is built from it, and the test waits until the client port
 * reports the instance as offered before it calls. Replies arrive through callbacks and are handed
 * to the test by promises, with a timeout on the wait. The plain tests at the top start a runtime
 * themselves or do without one; the others rely on the fixture. The rest covers sharing and
 * release of client ports, also from the runtime's worker thread.
 */
#include "oz/com/cpp_binding/proxy/rport.h"

#include <atomic>
#include <future>
#include <memory>

#include "client_port_factory.h"
#include "oz/com/connector/service_dispatcher.h"
#include "oz/com/cpp_binding/proxy/client_port.h"
#include "oz/com/cpp_binding/shared_payload.h"
#include "oz/com/exceptions.h"
#include "test_rounds.h"
#include "test_support.h"

namespace oz::com::cpp_binding::proxy::test {
namespace {

// With this description method ids 0 and 1 are accepted and 2 is the first one refused; the test
// of the refused id depends on that.
constexpr std::uint32_t two_events_two_methods = 0x00020002;

using Rport_test = Stub_runtime_test;

TEST(Shared_payload_test, buffers_are_empty_with_the_asked_capacity)
{
    oz::com::runtime::Component_singleton runtime{true, ""};
    // Size 0 is an edge case of its own: it must still yield a buffer, not a null pointer.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{1000}}) {
        const auto buffer = get_shared_payload(size);
        ASSERT_NE(buffer, nullptr);
        EXPECT_TRUE(buffer->empty()) << size;
        EXPECT_GE(buffer->capacity(), size);
    }
    // Every call makes a buffer of its own.
    EXPECT_NE(get_shared_payload(8), get_shared_payload(8));
}

// No runtime is started here, unlike in the test above, and that alone makes the same kind of
// request throw.
TEST(Shared_payload_test, needs_a_runtime) { EXPECT_THROW(get_shared_payload(4), oz::com::Illegal_state_exception); }

TEST(Rport_without_runtime_test, construction_needs_a_runtime)
{
    Journal journal;
    // Declared outside the block so that it outlives the runtime and the provider, which both end
    // with the block.
    Service_handle handle;
    {
        oz::com::runtime::Component_singleton runtime{true, ""};
        Test_provider provider(journal, "svc", "1");
        provider.dispatcher().start_offer();
        handle = find_handle("svc", "1");
        ASSERT_NE(handle, nullptr);
    }
    // The handle is not empty, so the check for empty handles passes; the exception type shows
    // that the missing runtime is what stops the construction.
    EXPECT_THROW(Rport(handle, two_events_two_methods), oz::com::Illegal_state_exception);
}

TEST_F(Rport_test, an_empty_handle_is_refused)
{
    // The fixture's runtime is there and this is not the worker thread, so the empty handle is the
    // only reason left to refuse.
    EXPECT_THROW(Rport(nullptr, two_events_two_methods), oz::com::Invalid_argument_exception);
}

// A port whose construction failed leaves no entry behind: the next request
// of the instance makes the port anew, and later ones share that.
TEST_F(Rport_test, a_client_port_that_failed_is_made_again_by_the_next_request)
{
    Test_provider provider(journal, "svc", "1");
    provider.dispatcher().start_offer();
    const auto handle = find_handle("svc", "1");
    ASSERT_NE(handle, nullptr);
    // A table of the test's own, apart from the process-wide one that Rport uses, so it holds no
    // entry when the first request comes.
    Client_port_factory factory;
    const Service_info info{"svc", "1"};

    // On the worker thread the port's start could never complete; it fails.
    std::promise<bool> refused;
    // Lets only the first non-empty result make the attempt: a second one would set the promise
    // again, which throws.
    bool asked = false;
    auto find = oz::com::runtime::Component_singleton::get_service_finder()->start_find_service(
        [&](std::vector<Service_handle> handles) {
            // An empty result has no front element to take, so it is passed over.
            if (handles.empty() || asked) {
                return true;
            }
            asked = true;
            try {
                (void)factory.get_client_port(info, handles.front(), two_events_two_methods);
                refused.set_value(false);
            } catch (const oz::com::Illegal_state_exception&) {
                refused.set_value(true);
            }
            return false;
        },
        "svc", "1");
    auto outcome = refused.get_future();
    ASSERT_EQ(outcome.wait_for(default_timeout), std::future_status::ready);
    ASSERT_TRUE(outcome.get());

    // The same instance is requested again, now from the test's own thread. An entry left over
    // from the failed attempt would show here as a null or never offered port.
    const auto port = factory.get_client_port(info, handle, two_events_two_methods);
    ASSERT_NE(port, nullptr);
    EXPECT_TRUE(eventually([&] { return port->get_service_state() == Service_state::offered; }));
    EXPECT_EQ(factory.get_client_port(info, handle, two_events_two_methods), port);
}

TEST_F(Rport_test, ports_of_one_instance_share_a_client_port_until_all_have_gone)
{
    Test_provider first(journal, "svc", "1");
    Test_provider second(journal, "svc", "2");
    first.dispatcher().start_offer();
    second.dispatcher().start_offer();
    const auto handle_1 = find_handle("svc", "1");
    const auto handle_2 = find_handle("svc", "2");
    ASSERT_NE(handle_1, nullptr);
    ASSERT_NE(handle_2, nullptr);

    // Watches the client port without keeping it alive, so it tells when the last owner has gone.
    std::weak_ptr<Client_port> shared;
    {
        auto a = std::make_unique<Rport>(handle_1, two_events_two_methods);
        // A second find yields a handle of its own for the same instance.
        auto b = std::make_unique<Rport>(find_handle("svc", "1"), two_events_two_methods);
        Rport other(handle_2, two_events_two_methods);
        // Sharing goes by service and instance, not by handle: a and b were built from two
        // separate finds and still get one client port, while instance 2 gets another.
        EXPECT_EQ(a->get_client_port(), b->get_client_port());
        EXPECT_NE(a->get_client_port(), other.get_client_port());
        EXPECT_EQ(a->get_service_info().service_id.to_string(), "svc");
        EXPECT_EQ(a->get_service_info().instance_id.to_string(), "1");
        shared = a->get_client_port();
        a.reset();
        // With a gone, b still holds the client port.
        EXPECT_FALSE(shared.expired());
    }
    // The block's end destroyed b, the last port of instance 1. That the client port is gone as
    // well shows that the table does not own it.
    EXPECT_TRUE(shared.expired());
    Rport again(handle_1, two_events_two_methods);
    EXPECT_NE(again.get_client_port(), nullptr);
    EXPECT_TRUE(shared.expired());
    // The new client port has its own dispatcher, which finds the instance
    // offered.
    EXPECT_TRUE(eventually([&] { return again.get_client_port()->get_service_state() == Service_state::offered; }));
}

TEST_F(Rport_test, calls_reach_the_provider_and_replies_come_back)
{
    Test_provider provider(journal, "svc", "1");
    // The handler appends the method id to the payload, so one comparison proves that both
    // arrived: bytes 7, 8 sent to method 1 come back as 7, 8, 1.
    provider.set_method_call_handler(
        [](std::uint16_t method_id, Serialized_payload payload, oz::com::connector::Reply_handler&& reply) {
            auto bytes = bytes_of(payload);
            bytes.push_back(static_cast<std::uint8_t>(method_id));
            reply(0, payload_of(std::move(bytes)));
            return std::shared_ptr<nx::com::runtime::Method_call>();
        });
    provider.dispatcher().start_offer();
    Rport port(find_handle("svc", "1"), two_events_two_methods);
    // The port learns of the offer on its own time. A call made while it still sees the instance
    // as not offered could be answered with an error code in place of the provider's reply.
    ASSERT_TRUE(eventually([&] { return port.get_client_port()->get_service_state() == Service_state::offered; }));

    std::promise<std::pair<std::uint8_t, std::vector<std::uint8_t>>> replied;
    auto call = port.call_method(1, payload_of({7, 8}), [&](std::uint8_t code, Serialized_payload payload) {
        replied.set_value({code, bytes_of(payload)});
    });
    auto reply = replied.get_future();
    ASSERT_EQ(reply.wait_for(default_timeout), std::future_status::ready);
    const auto [code, bytes] = reply.get();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{7, 8, 1}));
    // The future returned by the call is separate from the reply and becomes ready too, although
    // the handler returned an empty pointer.
    EXPECT_EQ(call.wait_for(default_timeout), std::future_status::ready);
}

// Two threads make and drop ports of one instance over and over, each
// calling through its port: the last port of a client port going (its
// dispatcher stopping) meets the next port being made. Every call is
// answered.
TEST_F(Rport_test, ports_made_and_dropped_on_two_threads_at_once_answer_every_call)
{
    Test_provider provider(journal, "svc", "1");
    provider.set_method_call_handler(
        [](std::uint16_t, Serialized_payload payload, oz::com::connector::Reply_handler&& reply) {
            reply(0, std::move(payload));
            return std::shared_ptr<nx::com::runtime::Method_call>();
        });
    provider.dispatcher().start_offer();
    const auto handle = find_handle("svc", "1");
    ASSERT_NE(handle, nullptr);
    const int rounds = nx::testing::rounds(30, 300);
    // Each round adds to exactly one of the two counters, so together they account for all rounds
    // of both threads.
    std::atomic<int> answered{0};
    std::atomic<int> unanswered{0};
    const auto run = [&](std::uint8_t tag) {
        for (int round = 0; round < rounds; ++round) {
            // Local to the round, so the port is let go at the end of each one, also when the
            // round is cut short by the continue below.
            Rport port(handle, two_events_two_methods);
            if (!eventually([&] { return port.get_client_port()->get_service_state() == Service_state::offered; })) {
                ++unanswered;
                continue;
            }
            std::promise<std::vector<std::uint8_t>> replied;
            auto call = port.call_method(0, payload_of({tag}), [&](std::uint8_t, Serialized_payload payload) {
                replied.set_value(bytes_of(payload));
            });
            auto reply = replied.get_future();
            // Each thread sends its own tag, 1 or 2, and accepts only that byte back, so a reply
            // that went to the wrong port counts as unanswered.
            if (reply.wait_for(default_timeout) == std::future_status::ready && reply.get() == std::vector{tag}) {
                ++answered;
            } else {
                ++unanswered;
            }
        }
    };
    {
        // Both threads are joined at the end of this block, so the counters are final when they
        // are read.
        std::jthread first(run, std::uint8_t{1});
        std::jthread second(run, std::uint8_t{2});
    }
    EXPECT_EQ(unanswered.load(), 0);
    EXPECT_EQ(answered.load(), 2 * rounds);
}

TEST_F(Rport_test, calls_to_a_withdrawn_instance_are_answered_with_not_available)
{
    Test_provider provider(journal, "svc", "1");
    provider.dispatcher().start_offer();
    Rport port(find_handle("svc", "1"), two_events_two_methods);
    provider.dispatcher().stop_offer();
    // The withdrawal reaches the port later than the provider's call returns; without this wait
    // the method call could still find the instance offered.
    ASSERT_TRUE(eventually([&] { return port.get_client_port()->get_service_state() == Service_state::not_offered; }));

    std::promise<std::uint8_t> replied;
    auto call =
        port.call_method(0, payload_of({}), [&](std::uint8_t code, Serialized_payload) { replied.set_value(code); });
    auto code = replied.get_future();
    ASSERT_EQ(code.wait_for(default_timeout), std::future_status::ready);
    // The reply callback does run for a withdrawn instance, with an error code instead of the
    // provider's answer.
    EXPECT_EQ(code.get(), 0xFF);
}

TEST_F(Rport_test, a_method_id_beyond_the_interface_is_refused_by_the_dispatcher)
{
    Test_provider provider(journal, "svc", "1");
    provider.dispatcher().start_offer();
    Rport port(find_handle("svc", "1"), two_events_two_methods);
    bool replied = false;
    // Ids start at 0, so 2 is one past the last method. Here the caller learns of the refusal from
    // the null result of the future, and the reply callback is not run, unlike for a withdrawn
    // instance.
    auto call = port.call_method(2, payload_of({}), [&](std::uint8_t, Serialized_payload) { replied = true; });
    ASSERT_EQ(call.wait_for(default_timeout), std::future_status::ready);
    EXPECT_EQ(call.get(), nullptr);
    EXPECT_FALSE(replied);
}

TEST_F(Rport_test, construction_on_the_worker_thread_fails_instead_of_hanging)
{
    Test_provider provider(journal, "svc", "1");
    provider.dispatcher().start_offer();
    // Stays empty if the construction succeeds, and then the search for the text below fails the
    // test.
    std::string failure;
    run_on_worker("svc", "1", [&](const Service_handle& handle) {
        try {
            Rport port(handle, two_events_two_methods);
        } catch (const oz::com::Illegal_state_exception& error) {
            failure = error.what();
        }
    });
    // The text is compared because a missing runtime raises the same exception type.
    EXPECT_NE(failure.find("worker thread"), std::string::npos) << failure;

    // Also when the instance's client port exists already: the outcome must
    // not depend on what other proxies do.
    Rport existing(find_handle("svc", "1"), two_events_two_methods);
    bool refused = false;
    run_on_worker("svc", "1", [&](const Service_handle& handle) {
        try {
            Rport port(handle, two_events_two_methods);
        } catch (const oz::com::Illegal_state_exception&) {
            refused = true;
        }
    });
    // The refusal comes from the check in the constructor, which runs before the table is asked,
    // so an existing entry does not change it.
    EXPECT_TRUE(refused);
}

TEST_F(Rport_test, the_last_port_let_go_on_the_worker_thread_does_not_block_it)
{
    Test_provider provider(journal, "svc", "1");
    provider.dispatcher().start_offer();
    // Held by a shared pointer so that the lambda on the worker thread can let go of the last
    // reference.
    auto port = std::make_shared<Rport>(find_handle("svc", "1"), two_events_two_methods);
    std::weak_ptr<Client_port> client_port = port->get_client_port();
    // A subscription shows when the port's dispatcher stops: the provider
    // then loses its subscriber.
    port->get_client_port()->subscribe_event(0, false);
    // The provider must have seen the subscription first, or its later loss would prove nothing.
    ASSERT_TRUE(journal.wait_for("provider subscription 0 1"));

    run_on_worker("svc", "1", [&](const Service_handle&) { port.reset(); });
    EXPECT_TRUE(client_port.expired());
    // Waited for, not checked at once: the client port is already gone here, while the provider
    // may hear of the lost subscriber later.
    EXPECT_TRUE(journal.wait_for("provider subscription 0 0"));
    EXPECT_EQ(capture.count("let go on the runtime's worker thread"), 1u);
    // The worker still serves: a new port of the instance starts its
    // dispatcher there.
    Rport again(find_handle("svc", "1"), two_events_two_methods);
    EXPECT_TRUE(eventually([&] { return again.get_client_port()->get_service_state() == Service_state::offered; }));
}

} // namespace
} // namespace oz::com::cpp_binding::proxy::test
