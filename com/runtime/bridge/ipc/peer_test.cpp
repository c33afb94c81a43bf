// One real side of the inter-process path against a hand-driven peer that
// sends and checks raw protocol frames.

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ipc_limits.h"
#include "ipc_process.h"
#include "oz/com/service/rpc/acceptor.h"
#include "oz/com/service/rpc/connection.h"
#include "oz/com/service/rpc/connection_factory.h"
#include "protocol.h"
#include "provided_service_connection.h"

namespace oz::com::bridge::ipc::test {
namespace {

using oz::com::service::rpc::Connection;
using oz::com::service::rpc::Deserializer;
using oz::com::service::rpc::Payload_bytes;

// Tests one real Process at the level of single frames, with Raw_peer playing the other end over a
// real RPC connection. Raw_peer runs its own network stack on its own I/O thread, queues each
// incoming frame as method id and raw bytes, and hands them out in order of arrival. Tests compare
// these with frames built by protocol::encode, so content and order are checked together.
// Provider_side puts the peer in the consumer's place, Consumer_side in the provider's. That no
// frame was sent is shown by draining the real side and looking at untaken(), or by a later, known
// reply being the very next frame.
struct Frame {
    std::uint16_t method;
    Bytes body;
    // EXPECT_EQ on frames rests on this: the method id and every byte of the body must match.
    friend bool operator==(const Frame&, const Frame&) = default;
};

// Lets gtest print a mismatch in readable form: method 3 with the bytes 1 and 255 comes out as
// "method 3 [ 1 255 ]".
std::ostream& operator<<(std::ostream& out, const Frame& frame)
{
    out << "method " << frame.method << " [";
    for (const auto byte : frame.body) {
        // Without the cast the stream would print the byte as a character.
        out << ' ' << static_cast<int>(byte);
    }
    return out << " ]";
}

// The peer's end of one interface-17 connection: records every frame and
// status, sends whatever the test builds.
class Raw_peer {
public:
    Raw_peer()
        : m_buffers(std::make_shared<oz::com::Payload_buffer_manager>()), m_log(std::make_shared<Incident_log>()),
          m_net(oz::com::service::net::create_component(m_loop.io(), nullptr, m_buffers, m_log)),
          m_rpc(oz::com::service::rpc::create_component(m_net->get_socket_factory(), m_log, m_buffers, m_loop.io()))
    {}
    // Tears everything down on the loop's thread, where the callbacks run too, so none of them is
    // in progress meanwhile. Connection and acceptor are stopped before they are released, and the
    // RPC component goes before the network component whose socket factory it uses.
    ~Raw_peer()
    {
        m_loop.run([this] {
            // Null when the peer never connected, when nobody came to its acceptor, or after
            // close().
            if (m_connection) {
                m_connection->stop();
            }
            if (m_acceptor) {
                m_acceptor->stop();
            }
            m_connection.reset();
            m_acceptor.reset();
            m_rpc.reset();
            m_net.reset();
        });
    }

    void connect(const Endpoint& endpoint)
    {
        m_loop.run([&] {
            m_connection = m_rpc->get_connection_factory()->create_connection(protocol::interface_id);
            // Status callback and handlers are in place before connecting, so that no early status
            // or frame is lost.
            setup(*m_connection);
            ASSERT_TRUE(m_connection->connect_to(endpoint));
        });
    }

    void listen(const Endpoint& endpoint)
    {
        m_loop.run([&] {
            m_acceptor = m_rpc->get_acceptor_factory()->create_acceptor();
            ASSERT_TRUE(m_acceptor->accept_async(endpoint, protocol::interface_id,
                                                 [this](std::shared_ptr<Connection>&& connection) {
                                                     // Runs on the loop when someone connects. Until then
                                                     // m_connection is null, so a listening test must
                                                     // first have received a frame before it calls send()
                                                     // or close(). A connection accepted later takes the
                                                     // place of the former one, which is how a test can
                                                     // go on after close().
                                                     setup(*connection);
                                                     m_connection = std::move(connection);
                                                 }));
        });
    }

    // Ends the current connection as a peer process going away would.
    void close()
    {
        // Stops and drops only the connection; an acceptor stays open, so the other side can
        // connect again.
        m_loop.run([this] {
            m_connection->stop();
            m_connection.reset();
        });
    }

    void send(std::uint16_t method, Payload_bytes body)
    {
        // The body goes out as given, with no check, which lets tests send broken frames. As run()
        // finishes the task before it returns, frames leave in the order of the calls.
        m_loop.run([&] { m_connection->invoke_impl(method, std::move(body)); });
    }

    // The next frame not yet taken.
    Frame next()
    {
        // Returned when nothing comes in time. No handler is registered for 0xFFFF, so the value
        // can't be mistaken for a received frame and the caller's comparison fails too.
        Frame frame{0xFFFF, {}};
        if (!m_signal.wait([&] { return m_taken < m_frames.size(); })) {
            ADD_FAILURE() << "no frame came";
            return frame;
        }
        // The wait gave the mutex back, so it is taken again for the read. The condition still
        // holds by then: frames are only ever appended, and m_taken advances nowhere but here.
        std::lock_guard lock(m_signal.mutex());
        return m_frames[m_taken++];
    }
    // A snapshot of what has arrived and not been fetched; frames still on their way are not in
    // it.
    std::size_t untaken()
    {
        std::lock_guard lock(m_signal.mutex());
        return m_frames.size() - m_taken;
    }
    bool wait_for_status(Connection::Status status)
    {
        // Searches everything recorded so far and not just the latest entry, so a status that came
        // before this call, or was followed by another, counts as seen.
        return m_signal.wait([&] {
            for (const auto seen : m_statuses) {
                if (seen == status) {
                    return true;
                }
            }
            return false;
        });
    }

private:
    void setup(Connection& connection)
    {
        connection.set_status_callback(
            [this](Connection::Status status) { m_signal.change([&] { m_statuses.push_back(status); }); });
        // Covers the ids from 0 up to and including cancel_method_call. A protocol message with a
        // higher id would not be recorded unless this bound moves along.
        for (std::uint16_t method = 0; method <= protocol::cancel_method_call; ++method) {
            // The id is captured by value because the loop variable goes on changing and is gone
            // when frames arrive.
            connection.register_method_impl(method, [this, method](Deserializer& in) {
                Bytes body;
                // Takes the body byte by byte to its end without decoding it, so surplus or wrong
                // bytes show up in the comparison.
                while (in.remaining() > 0) {
                    body.push_back(in.read_u8());
                }
                m_signal.change([&] { m_frames.push_back({method, std::move(body)}); });
            });
        }
    }

    // The loop comes first among the members because the components below are built on its io(),
    // and so that it is destroyed after them.
    oz::com::service::testing::Io_thread m_loop;
    std::shared_ptr<oz::com::Payload_buffer_manager> m_buffers;
    std::shared_ptr<Incident_log> m_log;
    std::shared_ptr<oz::com::service::net::Component> m_net;
    std::shared_ptr<oz::com::service::rpc::Component> m_rpc;
    std::shared_ptr<oz::com::service::rpc::Acceptor> m_acceptor;
    std::shared_ptr<Connection> m_connection;
    // Guards the frames, the count of taken ones and the statuses, which the loop's thread fills
    // while the test's thread reads.
    Signal m_signal;
    std::vector<Frame> m_frames;
    std::size_t m_taken{0};
    std::vector<Connection::Status> m_statuses;
};

Frame frame_of(std::uint16_t method, Payload_bytes body) { return Frame{method, std::move(body)}; }

// The real provider against a hand-driven consumer.
class Provider_side : public ::testing::Test {
protected:
    Provider_side() : provider(Endpoint(dir.file("p.sock"), false)) {}

    // Connects required handle 5 to svc/1; the provider answers with handle 0.
    void connect_instance(Raw_peer& peer, std::uint16_t required = 5) { connect_instance_as(peer, required, 0); }
    // The same, answered with the provided handle `provided`.
    void connect_instance_as(Raw_peer& peer, std::uint16_t required, std::uint16_t provided)
    {
        // Reads exactly two frames, so the instance must be offered already and no earlier frame
        // may be left unread. With required 7 and provided 0, for example, it expects a result
        // that pairs 7 with 0 under code 0, then a start_offer for the same pair.
        peer.send(protocol::connect,
                  protocol::encode(protocol::Connect{protocol::no_handle, required, "svc", "1", 3, {0}}));
        EXPECT_EQ(peer.next(),
                  frame_of(protocol::connect_result,
                           protocol::encode(protocol::Connect_result{required, provided, 0, description})));
        EXPECT_EQ(peer.next(),
                  frame_of(protocol::start_offer, protocol::encode(protocol::Handles{required, provided})));
    }

    // Must come before the process, whose socket path is taken from it during construction.
    Temp_dir dir;
    Process provider;
};

TEST_F(Provider_side, cancel_answers_254_once_and_drops_the_late_reply)
{
    auto& skeleton = provider.offer();
    Raw_peer consumer;
    consumer.connect(provider.endpoint());
    connect_instance(consumer);

    // Each direction addresses the service by the receiver's handle: the call names the provided
    // handle 0, and its reply comes back under the required handle 5 with the same method and call
    // id 7.
    consumer.send(protocol::call_method,
                  protocol::encode(protocol::Call_method{0, held_method, 7, payload_of(0, {0xAA})}));
    // Once the skeleton holds the reply handler, the cancel is sure to meet a call that is
    // pending.
    ASSERT_TRUE(skeleton.signal.wait([&] { return skeleton.held.size() == 1; }));
    consumer.send(protocol::cancel_method_call, protocol::encode(protocol::Cancel_method_call{0, held_method, 7}));
    EXPECT_EQ(consumer.next(),
              frame_of(protocol::method_reply, protocol::encode(protocol::Method_reply{5, held_method, 7, 254, {}})));
    // The 254 answer is not enough: the provider must also release the object the skeleton
    // returned for the call, which is what raises this count.
    ASSERT_TRUE(skeleton.signal.wait([&] { return skeleton.released_calls == 1; }));

    // The skeleton answers after all, and a second cancel comes in: neither
    // produces a frame, so the echo below is the very next one.
    provider.on_loop([&] { skeleton.answer(0, 0, payload_of(0, {1})); });
    consumer.send(protocol::cancel_method_call, protocol::encode(protocol::Cancel_method_call{0, held_method, 7}));
    // Serialization type 3 instead of 0, so that the comparison also shows the type travelling
    // both ways unchanged.
    consumer.send(protocol::call_method,
                  protocol::encode(protocol::Call_method{0, echo_method, 8, payload_of(3, {0xBB})}));
    EXPECT_EQ(consumer.next(),
              frame_of(protocol::method_reply,
                       protocol::encode(protocol::Method_reply{5, echo_method, 8, 0, payload_of(3, {0xBB})})));
    provider.drain();
    EXPECT_EQ(consumer.untaken(), 0u);
}

TEST_F(Provider_side, a_repeated_call_id_takes_a_second_entry_and_a_cancel_ends_the_older)
{
    auto& skeleton = provider.offer();
    Raw_peer consumer;
    consumer.connect(provider.endpoint());
    connect_instance(consumer);

    consumer.send(protocol::call_method,
                  protocol::encode(protocol::Call_method{0, held_method, 7, payload_of(0, {0xAA})}));
    // Same handle, method and call id as before, so just the payload tells the two apart. The
    // skeleton keeps them in order of arrival: index 0 is the older call, index 1 the newer.
    consumer.send(protocol::call_method,
                  protocol::encode(protocol::Call_method{0, held_method, 7, payload_of(0, {0xBB})}));
    ASSERT_TRUE(skeleton.signal.wait([&] { return skeleton.held.size() == 2; }));
    consumer.send(protocol::cancel_method_call, protocol::encode(protocol::Cancel_method_call{0, held_method, 7}));
    EXPECT_EQ(consumer.next(),
              frame_of(protocol::method_reply, protocol::encode(protocol::Method_reply{5, held_method, 7, 254, {}})));

    // The older call was the one cancelled: its late answer is dropped, the
    // newer one's goes out.
    provider.on_loop([&] {
        // Both are answered, the older first. Had the cancel ended the newer entry instead, the
        // next frame would carry the byte 1 and not 2.
        skeleton.answer(0, 0, payload_of(0, {1}));
        skeleton.answer(1, 0, payload_of(0, {2}));
    });
    EXPECT_EQ(consumer.next(), frame_of(protocol::method_reply, protocol::encode(protocol::Method_reply{
                                                                     5, held_method, 7, 0, payload_of(0, {2})})));
    provider.drain();
    EXPECT_EQ(consumer.untaken(), 0u);
}

// The skeleton answers on a thread of its own, and those replies leave from
// there while the consumer cancels the same calls, goes away, or the
// instance goes: each call is answered by one frame at most, and a reply
// that comes too late touches nothing that is gone (the sanitizers watch).
TEST_F(Provider_side, replies_from_another_thread_race_cancel_disconnect_and_withdrawal)
{
    enum class Ending { consumer_cancels, consumer_goes, instance_goes };
    // With 256 calls the ids run from 0 to 255, so each id fits the one payload byte and gives
    // every reply a content of its own.
    constexpr std::uint16_t calls = 256;
    for (const auto ending : {Ending::consumer_cancels, Ending::consumer_goes, Ending::instance_goes}) {
        SCOPED_TRACE("ending " + std::to_string(static_cast<int>(ending)));
        Temp_dir run_dir;
        // A fresh process for each ending, as the endings leave a connection or an instance behind
        // in different states. The fixture's own provider is not used here.
        Process process(Endpoint(run_dir.file("p.sock"), false));
        auto& skeleton = process.offer();
        Raw_peer consumer;
        consumer.connect(process.endpoint());
        connect_instance(consumer);
        for (std::uint16_t call = 0; call < calls; ++call) {
            consumer.send(protocol::call_method, protocol::encode(protocol::Call_method{0, held_method, call, {}}));
        }
        // All calls are held before the answers begin, so the race is only between the answers and
        // the ending.
        ASSERT_TRUE(skeleton.signal.wait([&] { return skeleton.held.size() == calls; }));

        // A jthread joins in its destructor, so an assertion that leaves the test early still
        // waits for the thread before the skeleton and the process it uses are destroyed.
        std::jthread answering([&] {
            for (std::uint16_t call = 0; call < calls; ++call) {
                skeleton.answer(call, 0, payload_of(0, {static_cast<std::uint8_t>(call)}));
            }
        });
        switch (ending) {
        case Ending::consumer_cancels:
            for (std::uint16_t call = 0; call < calls; ++call) {
                consumer.send(protocol::cancel_method_call,
                              protocol::encode(protocol::Cancel_method_call{0, held_method, call}));
            }
            break;
        case Ending::consumer_goes:
            consumer.close();
            break;
        case Ending::instance_goes: {
            // The stop runs while the other thread is still answering, so some replies may come
            // before the instance is gone and others after it.
            auto stopped = process.skeleton_dispatcher()->stop();
            ASSERT_EQ(stopped.wait_for(long_wait), std::future_status::ready);
            break;
        }
        }
        // From here on no further answer can be given, so the frames can be counted.
        answering.join();

        if (ending == Ending::consumer_goes) {
            // The provider serves the next consumer as before.
            process.drain();
            EXPECT_EQ(process.log().terminations(), 0);
            // The closed peer can receive nothing more, so this ending is judged by whether a new
            // consumer still gets connected and served.
            Raw_peer next;
            next.connect(process.endpoint());
            connect_instance(next, 9);
            next.send(protocol::call_method,
                      protocol::encode(protocol::Call_method{0, echo_method, 1, payload_of(0, {7})}));
            EXPECT_EQ(next.next(),
                      frame_of(protocol::method_reply,
                               protocol::encode(protocol::Method_reply{9, echo_method, 1, 0, payload_of(0, {7})})));
            continue;
        }

        std::vector<int> answers(calls, 0);
        // Checks one reply and books it under its call id. A code other than 0 must be the 254 of
        // a cancelled or withdrawn call, with no payload.
        const auto count_reply = [&](const Frame& frame) {
            ASSERT_EQ(frame.method, protocol::method_reply);
            // Bytes up to index 6 are read below, so the body needs at least seven.
            ASSERT_GE(frame.body.size(), 7u);
            // The call id is stored low byte first, and the shift binds tighter than the or. Bytes
            // 0x2C and 0x01 would give 44 | 256 = 300, which the next check rejects as no call of
            // this test.
            const auto call = static_cast<std::uint16_t>(frame.body[4] | frame.body[5] << 8);
            ASSERT_LT(call, calls);
            ++answers[call];
            const auto code = frame.body[6];
            if (code == 0) {
                EXPECT_EQ(frame,
                          frame_of(protocol::method_reply,
                                   protocol::encode(protocol::Method_reply{
                                       5, held_method, call, 0, payload_of(0, {static_cast<std::uint8_t>(call)})})));
            } else {
                EXPECT_EQ(frame, frame_of(protocol::method_reply,
                                          protocol::encode(protocol::Method_reply{5, held_method, call, 254, {}})));
            }
        };
        if (ending == Ending::consumer_cancels) {
            // Every call was answered or cancelled, so each has its frame;
            // a second one would come before the echo's reply.
            for (std::uint16_t frames = 0; frames < calls; ++frames) {
                count_reply(consumer.next());
            }
            // Call id 999 lies outside 0 to 255, so its reply can't be confused with one of the
            // raced calls.
            consumer.send(protocol::call_method,
                          protocol::encode(protocol::Call_method{0, echo_method, 999, payload_of(0, {9})}));
            EXPECT_EQ(consumer.next(), frame_of(protocol::method_reply,
                                                protocol::encode(protocol::Method_reply{
                                                    5, echo_method, 999, 0, payload_of(0, {9})})));
            // Exactly one frame for each call: with 256 frames read, a doubled answer would also
            // mean that another call had none.
            EXPECT_EQ(std::count(answers.begin(), answers.end(), 1), calls);
        } else {
            // Replies up to the disconnect; those given later are dropped.
            for (int frames = 0; frames < calls + 2; ++frames) {
                const auto frame = consumer.next();
                // The disconnect ends the service, so no reply is expected after it. The bound of
                // the loop leaves room for 256 replies, one stop_offer and this frame, and keeps a
                // missing disconnect from looping without end.
                if (frame.method == protocol::disconnect) {
                    break;
                }
                if (frame.method != protocol::stop_offer) {
                    count_reply(frame);
                }
            }
            // A count of 0 is fine here, since an answer given after the instance went is dropped;
            // a count of 2 is not.
            EXPECT_EQ(std::count_if(answers.begin(), answers.end(), [](int seen) { return seen > 1; }), 0);
        }
    }
}

TEST_F(Provider_side, calls_the_provider_cannot_take_are_answered_255_at_once)
{
    auto& skeleton = provider.offer();
    Raw_peer consumer;
    consumer.connect(provider.endpoint());
    connect_instance(consumer);
    // The refusal under test: code 255 and an empty payload, under the required handle 5 that the
    // fixture connected.
    const auto not_available = [](std::uint16_t method, std::uint16_t call) {
        return frame_of(protocol::method_reply, protocol::encode(protocol::Method_reply{5, method, call, 255, {}}));
    };

    // A method the provider's interface does not have: the consumer was
    // built from a newer version of it.
    consumer.send(protocol::call_method, protocol::encode(protocol::Call_method{0, 2, 7, payload_of(0, {1})}));
    // The interface has the methods 0 and 1, so 2 is the first id that does not exist.
    EXPECT_EQ(consumer.next(), not_available(2, 7));
    // The skeleton now lets go of the reply handler without calling it. The consumer must get an
    // answer even so, or its call would stay pending.
    skeleton.drop_replies = true;
    consumer.send(protocol::call_method,
                  protocol::encode(protocol::Call_method{0, echo_method, 8, payload_of(0, {2})}));
    EXPECT_EQ(consumer.next(), not_available(echo_method, 8));

    // The refusal has been received by now, so the earlier call is over and can't be affected by
    // this change. The call that follows shows that refusals leave the service usable.
    skeleton.drop_replies = false;
    consumer.send(protocol::call_method,
                  protocol::encode(protocol::Call_method{0, echo_method, 9, payload_of(0, {3})}));
    EXPECT_EQ(consumer.next(),
              frame_of(protocol::method_reply,
                       protocol::encode(protocol::Method_reply{5, echo_method, 9, 0, payload_of(0, {3})})));
    provider.drain();
    EXPECT_EQ(consumer.untaken(), 0u);
}

TEST_F(Provider_side, calls_beyond_the_pending_limit_of_a_connection_are_refused_at_once)
{
    auto& skeleton = provider.offer();
    Raw_peer consumer;
    consumer.connect(provider.endpoint());
    connect_instance(consumer, 5);
    // A second service on the same connection shares its limit.
    consumer.send(protocol::connect, protocol::encode(protocol::Connect{protocol::no_handle, 6, "svc", "1", 3, {0}}));
    EXPECT_EQ(consumer.next(),
              frame_of(protocol::connect_result, protocol::encode(protocol::Connect_result{6, 1, 0, description})));
    EXPECT_EQ(consumer.next(), frame_of(protocol::start_offer, protocol::encode(protocol::Handles{6, 1})));

    // Calls the skeleton holds and never answers fill the table.
    for (std::size_t call = 0; call < pending_call_limit; ++call) {
        // Even call ids go to provided handle 0 and odd ones to 1, so the two services fill the
        // shared table together.
        consumer.send(protocol::call_method,
                      protocol::encode(protocol::Call_method{
                          static_cast<std::uint16_t>(call % 2), held_method, static_cast<std::uint16_t>(call), {}}));
    }
    // Only when the skeleton holds this many calls is the table full, and the next call is then
    // the first to be refused.
    ASSERT_TRUE(skeleton.signal.wait([&] { return skeleton.held.size() == pending_call_limit; }));
    EXPECT_EQ(consumer.untaken(), 0u);

    // Beyond it each call, on either service, is refused at once; the
    // incident is logged once for the whole burst.
    const auto limit = static_cast<std::uint16_t>(pending_call_limit);
    // The refusal for each call is read before the next one is sent. An odd call id goes to
    // provided handle 1 and is refused under 5 + 1 = 6, an even one to 0 and is refused under 5.
    for (std::uint16_t call = limit; call < limit + 4; ++call) {
        const auto provided = static_cast<std::uint16_t>(call % 2);
        consumer.send(protocol::call_method,
                      protocol::encode(protocol::Call_method{provided, held_method, call, payload_of(0, {1})}));
        EXPECT_EQ(consumer.next(),
                  frame_of(protocol::method_reply,
                           protocol::encode(protocol::Method_reply{
                               static_cast<std::uint16_t>(5 + provided), held_method, call, 0x82, {}})));
    }
    // Four refusals, yet a single entry, whose detail is the limit that was reached.
    EXPECT_EQ(provider.log().details(0x1402), std::vector<std::string>{std::to_string(pending_call_limit)});
    // The refused calls never got as far as the skeleton.
    EXPECT_EQ(skeleton.held.size(), pending_call_limit);

    // An answer makes room again, and the connection serves on.
    provider.on_loop([&] { skeleton.answer(1, 0, payload_of(0, {2})); });
    // Index 1 among the held calls is call id 1, which went to provided handle 1, so its reply
    // comes under required handle 6.
    EXPECT_EQ(consumer.next(),
              frame_of(protocol::method_reply,
                       protocol::encode(protocol::Method_reply{6, held_method, 1, 0, payload_of(0, {2})})));
    // Call id 1 can be used again because its answer has just ended the entry that had it.
    consumer.send(protocol::call_method,
                  protocol::encode(protocol::Call_method{1, echo_method, 1, payload_of(0, {3})}));
    EXPECT_EQ(consumer.next(),
              frame_of(protocol::method_reply,
                       protocol::encode(protocol::Method_reply{6, echo_method, 1, 0, payload_of(0, {3})})));
}

TEST_F(Provider_side, connect_for_an_instance_offered_later_is_answered_then)
{
    Raw_peer consumer;
    consumer.connect(provider.endpoint());
    consumer.send(protocol::connect, protocol::encode(protocol::Connect{protocol::no_handle, 2, "svc", "1", 3, {0}}));
    // The same required handle again: its find replaces the first one.
    consumer.send(protocol::connect, protocol::encode(protocol::Connect{protocol::no_handle, 2, "svc", "1", 3, {0}}));
    // Waits until the provider has worked off its queue: a connect for an instance that is not
    // offered yet must stay unanswered, without even a refusal.
    provider.drain();
    EXPECT_EQ(consumer.untaken(), 0u);
    provider.offer();
    EXPECT_EQ(consumer.next(),
              frame_of(protocol::connect_result, protocol::encode(protocol::Connect_result{2, 0, 0, description})));
    EXPECT_EQ(consumer.next(), frame_of(protocol::start_offer, protocol::encode(protocol::Handles{2, 0})));
    // One service came of the two: the next connect gets handle 1.
    consumer.send(protocol::connect, protocol::encode(protocol::Connect{protocol::no_handle, 3, "svc", "1", 3, {0}}));
    // Had both waiting connects led to a service, handles 0 and 1 would be taken and this one
    // would get 2.
    EXPECT_EQ(consumer.next(),
              frame_of(protocol::connect_result, protocol::encode(protocol::Connect_result{3, 1, 0, description})));
}

TEST_F(Provider_side, instance_gone_sends_disconnect_and_frees_the_handle_for_reuse)
{
    provider.offer();
    Raw_peer consumer;
    consumer.connect(provider.endpoint());
    connect_instance(consumer, 5);
    // A second connect for the same instance gets a service of its own.
    consumer.send(protocol::connect, protocol::encode(protocol::Connect{protocol::no_handle, 6, "svc", "1", 3, {0}}));
    EXPECT_EQ(consumer.next(),
              frame_of(protocol::connect_result, protocol::encode(protocol::Connect_result{6, 1, 0, description})));
    EXPECT_EQ(consumer.next(), frame_of(protocol::start_offer, protocol::encode(protocol::Handles{6, 1})));

    auto stopped = provider.skeleton_dispatcher()->stop();
    ASSERT_EQ(stopped.wait_for(long_wait), std::future_status::ready);
    std::vector<Frame> disconnects;
    // Two services give two disconnects, with stop_offer frames possibly in between. The bound of
    // 8 ends the loop if a disconnect is missing.
    for (int frames = 0; frames < 8 && disconnects.size() < 2; ++frames) {
        const auto frame = consumer.next();
        if (frame.method == protocol::disconnect) {
            disconnects.push_back(frame);
        } else {
            EXPECT_EQ(frame.method, protocol::stop_offer);
        }
    }
    ASSERT_EQ(disconnects.size(), 2u);
    // Looks for each disconnect anywhere in the list, since the order in which the two services
    // end is not part of what is checked.
    EXPECT_NE(std::find(disconnects.begin(), disconnects.end(),
                        frame_of(protocol::disconnect, protocol::encode(protocol::Handles{5, 0}))),
              disconnects.end());
    EXPECT_NE(std::find(disconnects.begin(), disconnects.end(),
                        frame_of(protocol::disconnect, protocol::encode(protocol::Handles{6, 1}))),
              disconnects.end());

    // Offered again: the next connect takes the lowest free handle.
    provider.offer();
    consumer.send(protocol::connect, protocol::encode(protocol::Connect{protocol::no_handle, 7, "svc", "1", 3, {0}}));
    // Handles 0 and 1 are both free again, and 0 is given out first.
    EXPECT_EQ(consumer.next(),
              frame_of(protocol::connect_result, protocol::encode(protocol::Connect_result{7, 0, 0, description})));
}

// A consumer that connects a handle again and again to the instance it holds
// keeps one service, told each time what it was told; a connect that names
// another instance for the handle ends the service the handle held.
TEST_F(Provider_side, a_repeated_connect_for_a_handle_is_its_first)
{
    provider.offer();
    Raw_peer consumer;
    consumer.connect(provider.endpoint());
    connect_instance(consumer, 5);
    constexpr int repeats = 200;
    for (int i = 0; i < repeats; ++i) {
        // All repeats are sent before any answer is read, so they reach the provider as a burst.
        consumer.send(protocol::connect,
                      protocol::encode(protocol::Connect{protocol::no_handle, 5, "svc", "1", 3, {0}}));
    }
    for (int i = 0; i < repeats; ++i) {
        // Stops at the first wrong frame and prints its round; going on could mean waiting for a
        // time-out in each remaining round.
        ASSERT_EQ(consumer.next(),
                  frame_of(protocol::connect_result, protocol::encode(protocol::Connect_result{5, 0, 0, description})))
            << i;
        ASSERT_EQ(consumer.next(), frame_of(protocol::start_offer, protocol::encode(protocol::Handles{5, 0}))) << i;
    }
    // One service came of them all: the next handle's gets provided handle 1.
    connect_instance_as(consumer, 6, 1);

    // Handle 5 now names an instance not offered: its service ends, and the
    // next found service takes its provided handle.
    consumer.send(protocol::connect, protocol::encode(protocol::Connect{protocol::no_handle, 5, "svc", "9", 3, {0}}));
    // The connect for instance 9 gets no frame, so the next two must belong to handle 7. Getting
    // provided handle 0 shows that the former service of handle 5 has given it up.
    connect_instance_as(consumer, 7, 0);
    EXPECT_EQ(consumer.untaken(), 0u);
}

// Services and finds of one connection are bounded: a connect past the
// bound is refused with disconnect for its handle, logged once, while a
// repeat of a waiting find still replaces it and another connection is
// served as before.
TEST_F(Provider_side, services_and_finds_per_connection_are_bounded)
{
    Raw_peer consumer;
    consumer.connect(provider.endpoint());
    constexpr auto limit = static_cast<std::uint16_t>(limits::services_per_connection);
    // Nothing is offered yet, so each of these handles, 0 to limit - 1, leaves a waiting find, and
    // the last one reaches the bound.
    for (std::uint16_t handle = 0; handle < limit; ++handle) {
        consumer.send(protocol::connect,
                      protocol::encode(protocol::Connect{protocol::no_handle, handle, "svc", "1", 3, {0}}));
    }
    provider.drain();
    EXPECT_EQ(consumer.untaken(), 0u) << "all waiting for the instance";
    // Handle 0 has a find already, so this replaces it and adds none. If it were refused, its
    // disconnect would be the first frame read below.
    consumer.send(protocol::connect, protocol::encode(protocol::Connect{protocol::no_handle, 0, "svc", "1", 3, {0}}));
    for (const std::uint16_t handle : {limit, static_cast<std::uint16_t>(limit + 1)}) {
        consumer.send(protocol::connect,
                      protocol::encode(protocol::Connect{protocol::no_handle, handle, "svc", "1", 3, {0}}));
        // No service was made for the refused handle, so the disconnect carries no_handle in place
        // of a provided one.
        EXPECT_EQ(consumer.next(),
                  frame_of(protocol::disconnect, protocol::encode(protocol::Handles{handle, protocol::no_handle})));
    }
    EXPECT_EQ(provider.log().count(0x1502), 1u);
    EXPECT_EQ(consumer.untaken(), 0u);

    provider.offer();
    Raw_peer other;
    other.connect(provider.endpoint());
    // Expects provided handle 0, although the first connection has services of its own for the
    // same instance: handles are given out for each connection separately.
    connect_instance(other, 3);
}

TEST_F(Provider_side, bad_handle_closes_that_connection_only)
{
    provider.offer();
    Raw_peer bad;
    bad.connect(provider.endpoint());
    connect_instance(bad);
    // Handle 1 was never given out.
    bad.send(protocol::subscribe_event, protocol::encode(protocol::Subscribe_event{1, 0, true}));
    EXPECT_TRUE(bad.wait_for_status(Connection::Status::connection_closed));
    // The detail of the entry is the unknown handle itself.
    EXPECT_EQ(provider.log().details(0x1200), std::vector<std::string>{"1"});
    EXPECT_EQ(provider.log().terminations(), 0);

    // The process must still accept and serve a new connection after it has closed the bad one.
    Raw_peer good;
    good.connect(provider.endpoint());
    connect_instance(good, 9);
}

TEST_F(Provider_side, malformed_frame_closes_that_connection_only)
{
    provider.offer();
    Raw_peer bad;
    bad.connect(provider.endpoint());
    connect_instance(bad);
    // The method id is a known one, but three bytes are too few for the handle, method id and call
    // id a call begins with, so it is the decoding of the body that fails.
    bad.send(protocol::call_method, Payload_bytes{0x00, 0x00, 0x01});
    EXPECT_TRUE(bad.wait_for_status(Connection::Status::connection_closed));
    EXPECT_EQ(provider.log().count(0x0301), 1u);
    EXPECT_EQ(provider.log().terminations(), 0);
}

// The real consumer against a hand-driven provider.
class Consumer_side : public ::testing::Test {
protected:
    Consumer_side() : consumer(Endpoint(dir.file("c.sock"), false)), provider_endpoint(dir.file("p.sock"), false)
    {
        // Listening starts before any proxy is created, so the consumer's first attempt to connect
        // finds the socket there.
        provider.listen(provider_endpoint);
    }

    void create_proxy(const std::string& instance, std::uint16_t registration)
    {
        // The component is used on its own loop's thread. The call returns once the task is done,
        // so several proxies are requested in the order in which the test names them.
        consumer.on_loop(
            [&] { consumer.ipc().create_service_proxy(provider_endpoint, "svc", instance, registration); });
    }

    Temp_dir dir;
    Process consumer;
    Endpoint provider_endpoint;
    Raw_peer provider;
};

TEST_F(Consumer_side, connect_carries_the_ids_and_a_repeated_proxy_is_one_service)
{
    create_proxy("1", 7);
    // Same provider, instance and registration id as the line before, so no frame may come of it.
    // The second frame is therefore the one for instance 2, with required handle 1.
    create_proxy("1", 7);
    create_proxy("2", 7);
    EXPECT_EQ(
        provider.next(),
        frame_of(protocol::connect, protocol::encode(protocol::Connect{protocol::no_handle, 0, "svc", "1", 7, {0}})));
    EXPECT_EQ(
        provider.next(),
        frame_of(protocol::connect, protocol::encode(protocol::Connect{protocol::no_handle, 1, "svc", "2", 7, {0}})));
    // A new registration of instance 1 gets a service of its own.
    create_proxy("1", 8);
    // Instance 1 again, but registration id 8 instead of 7 makes it a different service, which
    // gets the next required handle, 2.
    EXPECT_EQ(
        provider.next(),
        frame_of(protocol::connect, protocol::encode(protocol::Connect{protocol::no_handle, 2, "svc", "1", 8, {0}})));
    consumer.drain();
    EXPECT_EQ(provider.untaken(), 0u);
}

TEST_F(Consumer_side, a_new_connection_is_made_after_the_provider_went_away)
{
    create_proxy("1", 7);
    EXPECT_EQ(provider.next().method, protocol::connect);
    provider.close();
    // The consumer must have noticed the loss before a proxy is requested again; until then the
    // request would count as a repeat on the old connection.
    ASSERT_TRUE(consumer.log().wait_for(0x0603));
    // The stop of the old connection was posted before this drain.
    consumer.drain();
    // The same request that is ignored while the connection lives now leads to a new connection,
    // on which required handles start from 0 again.
    create_proxy("1", 7);
    EXPECT_EQ(
        provider.next(),
        frame_of(protocol::connect, protocol::encode(protocol::Connect{protocol::no_handle, 0, "svc", "1", 7, {0}})));
    EXPECT_TRUE(consumer.log().wait_for(0x0403, 2));
}

TEST_F(Consumer_side, bad_handle_from_the_provider_closes_that_connection_only)
{
    create_proxy("1", 7);
    EXPECT_EQ(provider.next().method, protocol::connect);
    // The consumer has given out only required handle 0, so 3 names no service of this connection.
    provider.send(protocol::method_reply, protocol::encode(protocol::Method_reply{3, 0, 0, 0, {}}));
    EXPECT_TRUE(provider.wait_for_status(Connection::Status::connection_closed));
    EXPECT_EQ(consumer.log().details(0x1100), std::vector<std::string>{"3"});
    EXPECT_EQ(consumer.log().terminations(), 0);
}

TEST_F(Consumer_side, reply_for_no_pending_call_is_reported)
{
    create_proxy("1", 7);
    EXPECT_EQ(provider.next().method, protocol::connect);
    // Plays the provider's part of the handshake: required handle 0 is paired with provided handle
    // 4 and then offered, so a reply to handle 0 is valid as far as the service goes.
    provider.send(protocol::connect_result, protocol::encode(protocol::Connect_result{0, 4, 0, description}));
    provider.send(protocol::start_offer, protocol::encode(protocol::Handles{0, 4}));
    consumer.drain();
    // The handle is known but no call was ever made, so it is call id 41 that finds no entry, and
    // the log names it.
    provider.send(protocol::method_reply, protocol::encode(protocol::Method_reply{0, 0, 41, 0, {}}));
    ASSERT_TRUE(consumer.log().wait_for(0x1002));
    EXPECT_EQ(consumer.log().details(0x1002), std::vector<std::string>{"41"});
}

} // namespace
} // namespace oz::com::bridge::ipc::test
