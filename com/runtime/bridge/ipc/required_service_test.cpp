// The consumer's per-service logic over a recording RPC connection, with the
// real connector behind it.

#include <algorithm>
#include <map>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include <asio/post.hpp>
#include <gtest/gtest.h>

#include "ipc_process.h"
#include "nx/testing/wait.h"
#include "oz/com/service/rpc/connection.h"
#include "protocol.h"
#include "required_service.h"
#include "required_service_connection.h"

namespace oz::com::bridge::ipc::test {
namespace {

using oz::com::service::rpc::Connection;
using oz::com::service::rpc::Deserializer;
using oz::com::service::rpc::Payload_bytes;

// Runs one `Required_service_connection` on a loop thread, with a recording connection in place of
// a real one, so the endpoint is never reached. Every test starts with service "svc"/"1",
// registration 7, under local handle 0; `accept()` plays the provider's answer and gives it the
// remote handle 4. Tests then deliver provider messages through `rpc->deliver()` and inspect
// `rpc->sent`. Work on the connection is passed to the loop with `loop.run()`, and helpers such as
// `call_on_loop()`, `last_call_id()` and `reply()` can be used inside such a body.
class Required_service_test : public ::testing::Test {
protected:
    Required_service_test()
    {
        loop.run([this] {
            connector = oz::com::connector::create_component(log, std::make_shared<Accepting_registry>(executor),
                                                             nullptr, executor);
            connection =
                std::make_unique<Required_service_connection>(connector->get_client_dispatcher_factory(), rpc, log);
            // Counts reports and does nothing else, so the connection and its services stay in
            // place after a drop and can still be examined.
            connection->set_disconnect_handler([this] { ++disconnects; });
            connection->start(Endpoint("/tmp/unused.sock", false));
            connection->create_service("svc", "1", 7, {0});
        });
    }
    ~Required_service_test() override
    {
        // The future is fetched on the loop but waited for outside it, because the stop may need
        // further steps on that same loop.
        auto stopped = loop.run([this] { return connection->stop(); });
        EXPECT_EQ(stopped.wait_for(long_wait), std::future_status::ready);
        // Lets tasks already posted run while the objects still exist; the two are then released
        // on the loop, the connection ahead of the connector its services use.
        loop.drain();
        loop.run([this] {
            connection.reset();
            connector.reset();
        });
    }

    // The provider accepts the service under handle 4.
    void accept()
    {
        loop.run([this] {
            rpc->deliver(protocol::connect_result, protocol::encode(protocol::Connect_result{0, 4, 0, description}));
        });
        // The connector finishes the local registration in a few posted steps.
        bool started = false;
        // Each `loop.run()` gives the posted steps a chance to run in between, so polling replaces
        // a sleep; 100 rounds bound the wait.
        for (int round = 0; round < 100 && !started; ++round) {
            started = loop.run([this] { return connection->get_service(0)->is_started(); });
        }
        // A failed ASSERT leaves this helper but not the test that called it.
        ASSERT_TRUE(started);
        // Drops the connect message and whatever else the start sent, so a test sees just its own
        // traffic.
        rpc->sent.clear();
    }

    // For the test thread; bodies that already run on the loop use `call_on_loop()`. The returned
    // object stands for the call: releasing it before the reply withdraws the call.
    std::shared_ptr<nx::com::runtime::Method_call> call(Reply_record* record, std::uint16_t method = 1)
    {
        return loop.run([&] { return call_on_loop(record, method); });
    }
    std::shared_ptr<nx::com::runtime::Method_call> call_on_loop(Reply_record* record, std::uint16_t method = 1)
    {
        // A null record passes an empty reply handler, which makes the service send
        // `call_method_no_reply` and return no call object.
        return connection->get_service(0)->get_method_call_handler()(
            method, payload_of(0, {0xEE}), record ? record->handler() : oz::com::connector::Reply_handler{});
    }

    // The call id of the last call_method sent.
    std::uint16_t last_call_id()
    {
        const auto& [method, body] = rpc->sent.back();
        EXPECT_EQ(method, protocol::call_method);
        Deserializer in(view_of(Bytes(body.begin(), body.end())));
        return protocol::read_call_method(in).call_id;
    }

    // The method id is fixed at 1, even when the call went to method 0: the call id is what finds
    // the waiting call. The payload is the single byte 1, which the expectations repeat.
    void reply(std::uint16_t call_id, std::uint8_t code = 0)
    {
        rpc->deliver(protocol::method_reply,
                     protocol::encode(protocol::Method_reply{0, 1, call_id, code, payload_of(0, {1})}));
    }

    // Declared first and so destroyed last: the executor below is built on this loop's I/O
    // context.
    oz::com::service::testing::Io_thread loop;
    std::shared_ptr<oz::com::Task_executor> executor = std::make_shared<Loop_executor>(loop.io());
    std::shared_ptr<Incident_log> log = std::make_shared<Incident_log>();
    std::shared_ptr<Recording_connection> rpc = std::make_shared<Recording_connection>();
    std::shared_ptr<oz::com::connector::Component> connector;
    std::unique_ptr<Required_service_connection> connection;
    int disconnects{0};
};

TEST_F(Required_service_test, before_the_connect_result_nothing_is_sent)
{
    // The single message is the connect that `create_service()` sent from the fixture's
    // constructor.
    ASSERT_EQ(rpc->sent.size(), 1u);
    // The provider's handle is unknown at this point, hence `no_handle`; the 0 after it is the
    // local handle the provider is to use.
    EXPECT_EQ(rpc->sent.front(),
              std::make_pair(std::uint16_t{protocol::connect},
                             protocol::encode(protocol::Connect{protocol::no_handle, 0, "svc", "1", 7, {0}})));
    rpc->sent.clear();
    Reply_record record;
    // An unconnected service refuses the call by returning null. The reply handler is not used for
    // that, as the empty record confirms at the end.
    EXPECT_EQ(call(&record), nullptr);
    loop.run([this] {
        auto& service = *connection->get_service(0);
        service.event_subscription_changed(0, Event_state::subscribed);
        EXPECT_TRUE(service.request_event_update(0).empty());
    });
    EXPECT_TRUE(rpc->sent.empty());
    EXPECT_TRUE(record.seen().empty());
}

// Walks the 16-bit counter round once. The held call takes id 0, the call without reply takes
// none, and the loop uses 1 to 65535, freeing each by its reply. The next id would be 0 again, but
// that is still pending, so the call gets 1.
TEST_F(Required_service_test, call_ids_count_calls_with_reply_and_skip_pending_ids_after_a_wrap)
{
    accept();
    Reply_record held;
    const auto first = call(&held);
    EXPECT_EQ(last_call_id(), 0);
    EXPECT_EQ(call(nullptr), nullptr);
    EXPECT_EQ(rpc->sent.back().first, protocol::call_method_no_reply);

    // All 65535 calls run in one loop task, which spares a round trip between threads for each.
    loop.run([&] {
        Reply_record answered;
        for (std::uint32_t i = 1; i <= 0xFFFF; ++i) {
            auto pending = call_on_loop(&answered);
            EXPECT_EQ(last_call_id(), i);
            reply(static_cast<std::uint16_t>(i));
        }
        EXPECT_EQ(answered.seen().size(), 0xFFFFu);
    });
    // Id 0 still waits for its reply, so the counter passes over it.
    const auto after_wrap = call(&held);
    EXPECT_EQ(last_call_id(), 1);
    // The call made after the wrap is pending under id 1, and `held` serves both calls. One entry
    // with code 3 shows that the reply reached id 0 alone.
    loop.run([&] { reply(0, 3); });
    EXPECT_EQ(held.seen(), (std::vector<std::pair<std::uint8_t, Bytes>>{{3, {1}}}));
    EXPECT_EQ(log->count(0x1002), 0u);
}

// The first call gets id 0 and the second id 1. After the reply to 1, releasing that call is
// silent; releasing the unanswered one sends a cancel with provider handle 4, method 1 and call id
// 0.
TEST_F(Required_service_test, releasing_a_call_sends_the_cancel_only_before_its_reply)
{
    accept();
    Reply_record record;
    loop.run([&] {
        auto cancelled = call_on_loop(&record, 1);
        auto answered = call_on_loop(&record, 0);
        reply(1);
        rpc->sent.clear();
        answered.reset();
        EXPECT_TRUE(rpc->sent.empty());
        cancelled.reset();
        ASSERT_EQ(rpc->sent.size(), 1u);
        EXPECT_EQ(rpc->sent.back(),
                  std::make_pair(std::uint16_t{protocol::cancel_method_call},
                                 protocol::encode(protocol::Cancel_method_call{4, 1, 0})));
        // The provider's 254 frees the entry without calling anybody.
        reply(0, 254);
    });
    // The one reply seen is that for id 1; the 254 for the cancelled call was not passed on.
    EXPECT_EQ(record.seen().size(), 1u);
    EXPECT_EQ(log->count(0x1002), 0u);
}

// The second call reuses the first one's entry under a new id, 1 instead of 0. Releasing the first
// call afterwards must neither send a cancel nor disturb the entry, so the reply to id 1 still
// arrives.
TEST_F(Required_service_test, a_call_released_after_its_reply_leaves_its_entry_to_the_next_call)
{
    accept();
    Reply_record first_record;
    Reply_record second_record;
    loop.run([&] {
        auto first = call_on_loop(&first_record);
        reply(0);
        // Takes the entry the first call's reply freed.
        auto second = call_on_loop(&second_record);
        EXPECT_EQ(last_call_id(), 1);
        rpc->sent.clear();
        first.reset();
        EXPECT_TRUE(rpc->sent.empty());
        reply(1, 3);
    });
    EXPECT_EQ(first_record.seen().size(), 1u);
    EXPECT_EQ(second_record.seen(), (std::vector<std::pair<std::uint8_t, Bytes>>{{3, {1}}}));
    EXPECT_EQ(log->count(0x1002), 0u);
}

// Callers let go of their calls on their own thread while the I/O thread
// answers them: each call is either answered or withdrawn, never both.
TEST_F(Required_service_test, calls_released_on_the_callers_thread_while_their_replies_come_in)
{
    accept();
    constexpr std::uint16_t calls = 200;
    Reply_record record;
    std::vector<std::shared_ptr<nx::com::runtime::Method_call>> held;
    loop.run([&] {
        for (std::uint16_t i = 0; i < calls; ++i) {
            held.push_back(call_on_loop(&record));
        }
        // With the call messages removed, whatever is recorded from here on should be a cancel.
        rpc->sent.clear();
    });
    // Posted instead of run, so this thread goes on at once and its releases compete with the
    // replies. Ids are 0 to 199 because the service was freshly accepted.
    asio::post(*loop.io(), [this] {
        for (std::uint16_t id = 0; id < calls; ++id) {
            reply(id);
        }
    });
    for (auto& call : held) {
        call.reset();
    }
    // Both sides have to be finished before the record and the sent messages are counted.
    loop.drain();
    const auto cancels = std::count_if(rpc->sent.begin(), rpc->sent.end(),
                                       [](const auto& sent) { return sent.first == protocol::cancel_method_call; });
    EXPECT_EQ(static_cast<std::size_t>(cancels), rpc->sent.size());
    // The split varies from run to run, say 120 replies and 80 cancels, but the sum has to be 200.
    // More would mean a call both answered and withdrawn, less a call that was lost.
    EXPECT_EQ(record.seen().size() + static_cast<std::size_t>(cancels), std::size_t{calls});
    EXPECT_EQ(log->count(0x1002), 0u);
}

// Withdrawing the offer ends the two pending calls with code 255 and an empty payload but leaves
// the service started, so a third call is accepted. Stopping the service ends that one in the same
// way, which makes three replies. The stop itself sends the provider nothing.
TEST_F(Required_service_test, stop_offer_and_stop_end_pending_calls_with_255)
{
    accept();
    Reply_record record;
    const auto a = call(&record);
    const auto b = call(&record);
    loop.run([&] {
        rpc->deliver(protocol::stop_offer, protocol::encode(protocol::Handles{0, 4}));
        EXPECT_EQ(record.seen().size(), 2u);
        EXPECT_TRUE(connection->get_service(0)->is_started());
    });
    const auto c = call(&record);
    rpc->sent.clear();
    loop.run([&] { connection->stop_service(0); });
    EXPECT_EQ(record.seen(), (std::vector<std::pair<std::uint8_t, Bytes>>{{255, {}}, {255, {}}, {255, {}}}));
    EXPECT_TRUE(rpc->sent.empty());
}

TEST_F(Required_service_test, a_disconnect_message_ends_the_calls_and_frees_the_handle)
{
    accept();
    Reply_record record;
    const auto a = call(&record);
    const auto b = call(&record);
    rpc->sent.clear();
    loop.run([&] {
        rpc->deliver(protocol::disconnect, protocol::encode(protocol::Handles{0, 4}));
        // Null without an incident: handle 0 was issued once, so an empty slot is not an error.
        EXPECT_EQ(connection->get_service(0), nullptr);
        // Freed: a second one is dropped without a word.
        rpc->deliver(protocol::disconnect, protocol::encode(protocol::Handles{0, 4}));
    });
    EXPECT_EQ(record.seen(), (std::vector<std::pair<std::uint8_t, Bytes>>{{255, {}}, {255, {}}}));
    EXPECT_EQ(log->count(0x1100), 0u);
    EXPECT_EQ(disconnects, 0);
    EXPECT_TRUE(rpc->sent.empty());

    // The freed handle goes to the next service.
    loop.run([this] { connection->create_service("svc", "2", 7, {0}); });
    ASSERT_EQ(rpc->sent.size(), 1u);
    EXPECT_EQ(rpc->sent.front(),
              std::make_pair(std::uint16_t{protocol::connect},
                             protocol::encode(protocol::Connect{protocol::no_handle, 0, "svc", "2", 7, {0}})));

    // One past the table names no service.
    loop.run([&] { rpc->deliver(protocol::disconnect, protocol::encode(protocol::Handles{1, 4})); });
    EXPECT_EQ(log->details(0x1100), std::vector<std::string>{"1"});
    EXPECT_NE(loop.run([this] { return connection->get_service(0); }), nullptr);
}

TEST_F(Required_service_test, a_new_registration_of_the_same_ids_replaces_the_service_under_a_new_handle)
{
    accept();
    // The same registration again is the same service.
    loop.run([this] { connection->create_service("svc", "1", 7, {0}); });
    EXPECT_TRUE(rpc->sent.empty());

    // Same ids with registration 8 instead of 7: the replaced service still occupies handle 0, so
    // the new one connects under handle 1.
    loop.run([this] { connection->create_service("svc", "1", 8, {0}); });
    ASSERT_EQ(rpc->sent.size(), 1u);
    EXPECT_EQ(rpc->sent.front(),
              std::make_pair(std::uint16_t{protocol::connect},
                             protocol::encode(protocol::Connect{protocol::no_handle, 1, "svc", "1", 8, {0}})));
    // The old one stops but keeps its handle meanwhile.
    bool stopped = false;
    // The old service stops in posted steps, hence the polling. The null check makes the test fail
    // if the handle were freed along with the stop.
    for (int round = 0; round < 100 && !stopped; ++round) {
        stopped = loop.run([this] {
            const auto* old = connection->get_service(0);
            return old != nullptr && !old->is_started();
        });
    }
    EXPECT_TRUE(stopped);
    EXPECT_NE(loop.run([this] { return connection->get_service(1); }), nullptr);

    // The new registration named again (a process that asked for the
    // instance and for any instance hears of it twice) is still one service,
    // although the replaced one comes first in the table.
    rpc->sent.clear();
    loop.run([this] { connection->create_service("svc", "1", 8, {0}); });
    EXPECT_TRUE(rpc->sent.empty());
    EXPECT_EQ(loop.run([this] { return connection->get_service(2); }), nullptr);
    EXPECT_EQ(log->count(0x1100), 1u); // handle 2 is beyond the table
}

// Callers on their own threads keep calling while the service stops: each
// call the service took is ended by the stop, none is left without a reply.
TEST_F(Required_service_test, calls_from_other_threads_while_the_service_stops_all_end)
{
    accept();
    // Fetched once and used in all rounds, so it has to keep working after the service was stopped
    // and accepted again.
    const auto handler = loop.run([this] { return connection->get_service(0)->get_any_thread_method_call_handler(); });
    constexpr int rounds = 40;
    // Bounds the calls a thread can pile up if the stop is slow to come.
    constexpr std::size_t most_calls = 20000;
    for (int round = 0; round < rounds; ++round) {
        Reply_record record;
        std::atomic<std::size_t> accepted{0};
        // Counts threads whose first call was taken, or that gave up. Waiting for 2 makes the stop
        // fall among running callers and not ahead of them.
        std::atomic<int> calling{0};
        std::vector<std::shared_ptr<nx::com::runtime::Method_call>> held[2];
        std::vector<std::thread> callers;
        for (auto& calls : held) {
            callers.emplace_back([&] {
                bool counted = false;
                while (calls.size() < most_calls) {
                    auto call = handler(1, payload_of(0, {0xEE}), record.handler());
                    // Null means that the service takes no more calls, which is how the loop
                    // normally ends once the stop has begun.
                    if (!call) {
                        break;
                    }
                    calls.push_back(std::move(call));
                    accepted.fetch_add(1);
                    if (!counted) {
                        counted = true;
                        calling.fetch_add(1);
                    }
                }
                // A thread refused at its very first call reports too, otherwise the wait for 2
                // would run until it times out.
                if (!counted) {
                    calling.fetch_add(1);
                }
            });
        }
        EXPECT_TRUE(nx::testing::eventually([&] { return calling.load() == 2; }));
        // Stops the service itself and not through `stop_service()`, which would free the handle:
        // `accept()` needs handle 0 to start it again for the next round.
        auto stopped = loop.run([this] { return connection->get_service(0)->stop(); });
        // The threads use locals of this round, and `accepted` is final only after they have
        // ended.
        for (auto& caller : callers) {
            caller.join();
        }
        EXPECT_EQ(stopped.wait_for(long_wait), std::future_status::ready);
        // One reply for each call taken: a smaller number means a call left hanging, a larger one
        // a call ended twice.
        EXPECT_EQ(record.seen().size(), accepted.load()) << "round " << round;
        for (auto& calls : held) {
            // Calls of this round are let go before `accept()` starts the service anew.
            calls.clear();
        }
        if (::testing::Test::HasFailure()) {
            break;
        }
        if (round + 1 < rounds) {
            accept();
        }
    }
}

// The close and the syntax error both lead to `drop_connection()`, yet the second finds the drop
// already recorded, so the handler runs once. No termination is expected, since that belongs to a
// refused `connect_to()`.
TEST_F(Required_service_test, closed_connection_reports_once)
{
    loop.run([this] {
        rpc->status(Connection::Status::connection_established);
        rpc->status(Connection::Status::connection_closed);
        rpc->status(Connection::Status::communication_syntax_error);
    });
    EXPECT_EQ(disconnects, 1);
    EXPECT_EQ(log->count(0x0603), 1u);
    EXPECT_EQ(log->count(0x0700), 1u);
    EXPECT_EQ(log->terminations(), 0);
}

} // namespace
} // namespace oz::com::bridge::ipc::test
