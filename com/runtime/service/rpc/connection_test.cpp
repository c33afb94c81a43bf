// Connections over real sockets on loopback: frames both ways, many sending
// threads, peers that misbehave, and the ends of a connection.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

#include "connection_impl.h"
#include "oz/com/service/rpc/proto.h"
#include "rpc_test_support.h"
#include "nx/testing/net.h"
#include "nx/testing/temp_dir.h"

namespace oz::com::service::rpc {
namespace {

using Status = Connection::Status;
using Bytes = std::vector<std::uint8_t>;
using test::long_wait;
using test::Status_record;

// Interface id that both ends of the registry exchanges are built with. The two many-sender tests
// use 17 on both sides instead, so what matters is that the ends agree: the bad-frame test sends
// 17 to an acceptor built with this one and is refused at the header.
constexpr std::uint16_t registry_interface = 16;

using nx::testing::Temp_dir;

using nx::testing::free_tcp_port;

// Encodes a header alone, with whatever length it is told, so a test can announce a payload that
// it never sends or that does not parse.
Bytes header(std::uint16_t interface_id, std::uint16_t method_id, std::uint32_t length)
{
    const auto bytes = proto::encode_header({interface_id, method_id, length});
    return Bytes(bytes.begin(), bytes.end());
}

// Takes the first operand by value, so the temporary from `header` is extended in place.
// `header(16, 2, 3) + Bytes{1, 0, 0}` is thus one complete frame with a payload of three bytes.
Bytes operator+(Bytes first, const Bytes& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// What the client side of one exchange received.
struct Replies {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> seen;

    // Called by the client's handler on the I/O thread while the test thread waits. Notifying with
    // the mutex held keeps a woken waiter from going on, and perhaps destroying this object,
    // before notify_all has returned.
    void add(std::string text)
    {
        std::lock_guard lock(mutex);
        seen.push_back(std::move(text));
        changed.notify_all();
    }
    // Accepts more than `count` replies, so a surplus one does not turn into a time-out here;
    // comparing the whole list from `all` is what shows it.
    bool wait_for_count(std::size_t count)
    {
        return test::wait_until(
            mutex, changed, [&] { return seen.size() >= count; }, long_wait);
    }
    // Returns a copy made under the lock, because the I/O thread may still append while the test
    // compares.
    std::vector<std::string> all()
    {
        std::lock_guard lock(mutex);
        return seen;
    }
};

// What a receiver saw of frames that many senders numbered: each sender's
// frames must arrive whole and in order.
struct Sequence_check {
    // `senders` must count the I/O thread as well, since it sends under a number of its own.
    // `next` holds the sequence number due from each sender, starting at 0.
    explicit Sequence_check(unsigned senders) : next(senders, 0) {}

    void record(unsigned sender, unsigned sequence, bool intact)
    {
        std::lock_guard lock(mutex);
        // The range check comes first, so a garbled sender number cannot index past `next`. A
        // frame out of turn does not advance the entry: if 0, 2, 3 arrive from one sender, the
        // entry stays at 1 and both 2 and 3 count as damaged.
        if (sender >= next.size() || sequence != next[sender] || !intact) {
            ++damaged;
        } else {
            ++next[sender];
        }
        // Counts damaged frames too, so this is the number of arrivals and not of good frames.
        ++received;
        changed.notify_all();
    }
    // Waits for `expected` frames (or the first damaged one), then checks.
    void expect_all(unsigned expected)
    {
        // Stops at the first damaged frame, since waiting for the rest would only delay the
        // failure. The assertion returns from this method alone; the calling test goes on after
        // it.
        ASSERT_TRUE(test::wait_until(
            mutex, changed, [&] { return received == expected || damaged != 0; }, long_wait));
        // The lock is taken afresh because frames may still be recorded on the I/O thread between
        // the end of the wait and the checks.
        std::lock_guard lock(mutex);
        EXPECT_EQ(damaged, 0u);
        EXPECT_EQ(received, expected);
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<unsigned> next;
    unsigned received = 0;
    unsigned damaged = 0;
};

// `send(sender, sequence)` from `senders` threads at once, and as sender
// `senders` from the I/O thread between them; `frames` each. Returns once
// the I/O thread has run its sends too: they refer to `send`.
template <typename Send>
void send_from_many_threads(asio::io_context& io, unsigned senders, unsigned frames, const Send& send)
{
    // Holds the threads back until all of them exist, so that their sends overlap; without it the
    // first could be finished before the last has started.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (unsigned sender = 0; sender < senders; ++sender) {
        // `sender` is copied because the loop changes it while the thread runs. The rest may be
        // captured by reference, as the threads are joined before this function returns.
        threads.emplace_back([&, sender] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            for (unsigned sequence = 0; sequence < frames; ++sequence) {
                send(sender, sequence);
            }
        });
    }
    // One task per frame rather than one loop in a single task, so frames carried over from the
    // other threads can get in between. Posting in sequence order keeps this sender's own frames
    // in order.
    for (unsigned sequence = 0; sequence < frames; ++sequence) {
        asio::post(io, [&send, senders, sequence] { send(senders, sequence); });
    }
    go = true;
    for (auto& thread : threads) {
        thread.join();
    }
    // Posted behind the last send, so once it runs the I/O thread has finished with `send` and the
    // caller may let go of whatever it captured.
    std::promise<void> drained;
    asio::post(io, [&drained] { drained.set_value(); });
    drained.get_future().wait();
}

// Supplies both halves of a small exchange: the server echoes the two strings of a method 2 call
// in a method 3 call, and the client records that as text. The records are captured by reference,
// so they must live for as long as the callbacks can run.
class Rpc_connection : public test::Rpc_fixture {
protected:
    // The server side of a small registry exchange: register_service (2)
    // is answered at once, from the I/O thread, with register_service_result (3).
    static void serve_registrations(Connection& connection, Status_record& statuses)
    {
        connection.set_status_callback(statuses.callback());
        // The connection stores this handler itself, so the handler refers to it by plain
        // reference; a shared pointer here would keep the connection alive through its own method
        // table.
        connection.register_method(2, [&connection](const std::string& service, const std::string& instance) {
            // The cast gives 7 the type that the client's handler for method 3 takes, as the
            // argument types on the two sides must match.
            connection.invoke(3, service, instance, static_cast<unsigned short>(7), true);
        });
    }

    static std::function<void(Connection&)> client_setup(Replies& replies, Status_record& statuses)
    {
        return [&replies, &statuses](Connection& connection) {
            connection.set_status_callback(statuses.callback());
            connection.register_method(
                3, [&replies](std::string service, std::string instance, unsigned short registration, bool success) {
                    // Folds the four arguments into one string that is easy to compare: service
                    // "12", instance "1", registration 7 and true become "12/1/7/ok".
                    replies.add(service + "/" + instance + "/" + std::to_string(registration) + "/" +
                                (success ? "ok" : "failed"));
                });
        };
    }
};

TEST_F(Rpc_connection, frames_travel_both_ways_over_unix_and_tcp)
{
    Temp_dir dir;
    struct Case {
        const char* name;
        net::Endpoint endpoint;
        oz::com::Identity::Kind identity;
    };
    const std::vector<Case> cases{
        {"abstract UNIX name", test::unique_endpoint(), oz::com::Identity::Kind::posix},
        {"UNIX path", net::Endpoint(dir.file("registry.sock"), false), oz::com::Identity::Kind::posix},
        {"TCP loopback", net::Endpoint(net::Endpoint::protocol_tcp, "127.0.0.1", free_tcp_port(), 0),
         oz::com::Identity::Kind::tcp_ip},
    };
    // Runs on across the cases because the fixture goes on counting the connections it has
    // accepted: the third case waits for three and takes index 2.
    std::size_t accepted_so_far = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Status_record server_statuses;
        Status_record client_statuses;
        Replies replies;
        listen(c.endpoint, registry_interface,
               [&](Connection& connection) { serve_registrations(connection, server_statuses); });
        const auto client = connect(c.endpoint, registry_interface, client_setup(replies, client_statuses));

        // Sent from this thread: carried over to the I/O thread.
        client->invoke(2, std::string("12"), std::string("1"));
        client->invoke(2, std::string(""), std::string("*"));
        ASSERT_TRUE(replies.wait_for_count(2));
        EXPECT_EQ(replies.all(), (std::vector<std::string>{"12/1/7/ok", "/*/7/ok"}));
        EXPECT_EQ(client_statuses.seen(), std::vector<Status>{Status::connection_established});
        EXPECT_EQ(server_statuses.seen(), std::vector<Status>{Status::connection_established});

        ASSERT_TRUE(wait_for_accepted(++accepted_so_far));
        const auto server = accepted(accepted_so_far - 1);
        // Asked on the I/O thread, which drives the stream connection.
        const auto identity = m_loop.run([&] { return server->remote_identity(); });
        EXPECT_EQ(identity.kind, c.identity);
        // Both ends live in this process, so the peer's process id is our own. Only the UNIX
        // socket cases have one to compare.
        if (c.identity == oz::com::Identity::Kind::posix) {
            EXPECT_EQ(identity.posix.process_id, static_cast<std::uint32_t>(::getpid()));
        }
    }
}

// A payload written into the frame's own buffer arrives as the same payload
// sent whole: from this thread and from the I/O thread, with a size hint too
// small, about right or far too large, in order with frames sent whole.
TEST_F(Rpc_connection, a_frame_written_in_place_arrives_like_one_sent_whole)
{
    const auto endpoint = test::unique_endpoint();
    Status_record server_statuses;
    Status_record client_statuses;
    Replies replies;
    listen(endpoint, registry_interface,
           [&](Connection& connection) { serve_registrations(connection, server_statuses); });
    const auto client = connect(endpoint, registry_interface, client_setup(replies, client_statuses));

    // Far longer than the hint of 16 it is later sent with, so the frame's buffer has to grow
    // while the writer runs.
    const std::string long_service(70000, 's');
    const auto writer = [](const std::string& service, const std::string& instance) {
        // Captures the strings by value, since the returned function outlives the references given
        // to the outer one.
        return [service, instance](Payload_bytes& out) {
            wire::write(out, service);
            wire::write(out, instance);
        };
    };
    client->invoke(2, std::string("whole"), std::string("1"));
    client->invoke_written(2, 0, writer("hint too small", "2"));
    // Just above the real size: each string is a four-byte length and its text, so "near" and "3"
    // take 8 + 5 = 13 bytes.
    client->invoke_written(2, 14, writer("near", "3"));
    // The hint of 1 MiB is far more than the payload, so the length in the header has to come from
    // what was written. Sent from the I/O thread, this frame must also not overtake those queued
    // from the test thread before it.
    m_loop.run([&] { client->invoke_written(2, 1 << 20, writer("io thread", "4")); });
    client->invoke_written(2, 16, writer(long_service, "5"));
    ASSERT_TRUE(replies.wait_for_count(5));
    EXPECT_EQ(replies.all(),
              (std::vector<std::string>{"whole/1/7/ok", "hint too small/2/7/ok", "near/3/7/ok", "io thread/4/7/ok",
                                        long_service + "/5/7/ok"}));
    EXPECT_EQ(server_statuses.seen(), std::vector<Status>{Status::connection_established});
}

TEST_F(Rpc_connection, frames_sent_from_many_threads_at_once_arrive_whole)
{
    constexpr unsigned senders = 4;
    constexpr unsigned frames_per_sender = 300;
    // Sender `senders` sends from the I/O thread itself, between the others.
    constexpr unsigned all_senders = senders + 1;

    const auto filler = [](unsigned sender, unsigned sequence) {
        // Sizes run from 0 to 5999 and differ from frame to frame: sender 1, sequence 7 gives (131
        // + 6839) % 6000 = 970. The receiver computes the same text again, so nothing needs to be
        // shared between the two sides.
        const std::size_t size = (sender * 131 + sequence * 977) % 6000;
        std::string text(size, '\0');
        for (std::size_t i = 0; i < size; ++i) {
            text[i] = static_cast<char>(sender * 7 + sequence + i);
        }
        return text;
    };

    Sequence_check check(all_senders);
    Status_record server_statuses;
    const auto endpoint = test::unique_endpoint();
    listen(endpoint, 17, [&](Connection& connection) {
        connection.set_status_callback(server_statuses.callback());
        connection.register_method(
            7, [&](unsigned short sender, unsigned int sequence, const std::string& text, unsigned char tail) {
                // The byte behind the text shows that reading ended exactly where the text did,
                // which comparing the text alone would not.
                check.record(sender, sequence, text == filler(sender, sequence) && tail == 0xA5);
            });
    });
    Status_record client_statuses;
    const auto client = connect(
        endpoint, 17, [&](Connection& connection) { connection.set_status_callback(client_statuses.callback()); });
    ASSERT_TRUE(client_statuses.wait_for(Status::connection_established));

    send_from_many_threads(*m_loop.io(), senders, frames_per_sender, [&](unsigned sender, unsigned sequence) {
        client->invoke(7, static_cast<unsigned short>(sender), sequence, filler(sender, sequence),
                       static_cast<unsigned char>(0xA5));
    });

    check.expect_all(all_senders * frames_per_sender);
    EXPECT_EQ(server_statuses.seen(), std::vector<Status>{Status::connection_established});
}

// A payload that leaves from its own buffer, behind the frame's other fields,
// arrives as if it had been written into the frame: small ones (copied) and
// large ones (sent apart, often only partly taken by the socket at once),
// from many threads and the I/O thread, between frames sent whole, each
// sender's frames whole and in order.
TEST_F(Rpc_connection, payloads_sent_from_their_own_buffers_arrive_whole_and_in_order)
{
    constexpr unsigned senders = 3;
    constexpr unsigned frames_per_sender = 40;
    constexpr unsigned all_senders = senders + 1;
    const auto payload_of = [](unsigned sender, unsigned sequence) {
        // Empty, around the size sent apart, and far beyond a socket's buffer.
        const std::size_t sizes[] = {
            0, 1, Connection_impl::tail_sent_apart - 1, Connection_impl::tail_sent_apart, 70000, 300000};
        // Sender 1 gets 1023 bytes at sequence 1, still copied, and 1024 at sequence 2, the
        // smallest tail sent apart.
        const std::size_t size = sizes[(sender + sequence) % std::size(sizes)];
        auto bytes = std::make_shared<Bytes>(size);
        for (std::size_t i = 0; i < size; ++i) {
            (*bytes)[i] = static_cast<std::uint8_t>(sender * 11 + sequence * 3 + i);
        }
        return bytes;
    };

    Sequence_check check(all_senders);
    const auto endpoint = test::unique_endpoint();
    Status_record server_statuses;
    listen(endpoint, 17, [&](Connection& connection) {
        connection.set_status_callback(server_statuses.callback());
        connection.register_method(
            8, [&](unsigned short sender, unsigned int sequence, const nx::com::runtime::Serialized_payload& payload) {
                // A sender number out of range yields a null pointer, which fails the check below
                // before anything is dereferenced.
                const auto expected = sender < all_senders ? payload_of(sender, sequence) : nullptr;
                check.record(
                    sender, sequence,
                    expected && payload.serialization_type == 5 &&
                        std::equal(payload.payload.begin, payload.payload.end, expected->begin(), expected->end()));
            });
    });
    Status_record client_statuses;
    const auto client = connect(
        endpoint, 17, [&](Connection& connection) { connection.set_status_callback(client_statuses.callback()); });
    ASSERT_TRUE(client_statuses.wait_for(Status::connection_established));

    send_from_many_threads(*m_loop.io(), senders, frames_per_sender, [&](unsigned sender, unsigned sequence) {
        // This pointer is gone when the call returns, possibly before the frame has left, so the
        // view passed on has to keep the bytes alive.
        const auto payload = payload_of(sender, sequence);
        if (sequence % 3 == 0) {
            // Whole, for comparison and to mix both kinds on the wire.
            client->invoke(8, static_cast<unsigned short>(sender), sequence,
                           nx::com::runtime::Serialized_payload{5, nx::com::runtime::Payload_view(payload)});
            return;
        }
        client->invoke_written(
            8, 6,
            [&](Payload_bytes& out) {
                wire::write(out, static_cast<unsigned short>(sender));
                wire::write(out, sequence);
                wire::write(out, 5u);
                // The length is written by hand because the tail adds only its bytes. Together
                // they must form what `invoke` writes for a Serialized_payload, since one handler
                // reads both kinds.
                wire::write(out, static_cast<unsigned int>(payload->size()));
            },
            nx::com::runtime::Payload_view(payload));
    });

    check.expect_all(all_senders * frames_per_sender);
    EXPECT_EQ(server_statuses.seen(), std::vector<Status>{Status::connection_established});
}

// A raw peer that writes whatever bytes it is given.
class Raw_peer {
public:
    explicit Raw_peer(const net::Endpoint& endpoint) : m_socket(m_io)
    {
        m_socket.connect(asio::local::stream_protocol::endpoint(std::string(endpoint.path())));
    }
    void send(const Bytes& bytes) { asio::write(m_socket, asio::buffer(bytes)); }
    // True when the other side has closed: the next read ends the stream.
    bool closed_by_peer()
    {
        // Blocks until a byte or the end arrives; a byte means the stream is still open. A reset
        // counts as closed too, because a UNIX socket closed with unread input reports that
        // instead of a plain end.
        std::uint8_t byte;
        std::error_code error;
        asio::read(m_socket, asio::buffer(&byte, 1), error);
        return error == asio::error::eof || error == asio::error::connection_reset;
    }

private:
    // Declared before the socket, which is built on it and must be destroyed first. It is never
    // run, as the peer uses blocking calls only.
    asio::io_context m_io;
    asio::local::stream_protocol::socket m_socket;
};

TEST_F(Rpc_connection, a_bad_frame_drops_only_the_peer_that_sent_it)
{
    struct Case {
        const char* name;
        Bytes bytes;
        std::string incident;
    };
    // The first two fail on the header alone, so no payload is sent. The unknown method has a
    // valid header and an empty payload. The last delivers all three bytes it announces, but the
    // length of its first string already needs four.
    const std::vector<Case> cases{
        {"announced payload above the limit", header(16, 2, 0x7FFFFFFF),
         "failed parsing rpc header (payload length 2147483647 exceeds the limit of 16777216)"},
        {"another interface id", header(17, 2, 0), "failed parsing rpc header"},
        {"unknown method", header(16, 9, 0), "unknown rpc method (9)"},
        {"arguments cut short", header(16, 2, 3) + Bytes{1, 0, 0},
         "failed parsing rpc payload (Read beyond the end of the data buffer)"},
    };

    const auto endpoint = test::unique_endpoint();
    std::vector<std::shared_ptr<Status_record>> statuses;
    std::mutex statuses_mutex;
    listen(endpoint, registry_interface, [&](Connection& connection) {
        // Held by shared pointer because the status callback refers to the record, which must stay
        // in place when the vector grows.
        auto record = std::make_shared<Status_record>();
        serve_registrations(connection, *record);
        std::lock_guard lock(statuses_mutex);
        statuses.push_back(record);
    });
    Replies replies;
    Status_record client_statuses;
    const auto good = connect(endpoint, registry_interface, client_setup(replies, client_statuses));
    // Makes the good client the first one accepted, with record 0, so that the raw peer of case i
    // has record i + 1.
    ASSERT_TRUE(wait_for_accepted(1));

    std::size_t expected_replies = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        Raw_peer peer(endpoint);
        ASSERT_TRUE(wait_for_accepted(i + 2));
        peer.send(c.bytes);
        const auto record = [&] {
            std::lock_guard lock(statuses_mutex);
            return statuses.at(i + 1);
        }();
        // The close is the last status expected, so waiting for it makes the list complete before
        // it is compared.
        ASSERT_TRUE(record->wait_for(Status::connection_closed));
        EXPECT_EQ(record->seen(),
                  (std::vector<Status>{Status::connection_established, Status::communication_syntax_error,
                                       Status::connection_closed}));
        EXPECT_TRUE(peer.closed_by_peer());
        EXPECT_TRUE(m_log->contains(c.incident));

        // The well-behaved peer on the same acceptor is served as before.
        good->invoke(2, std::string("s"), std::string(c.name));
        ASSERT_TRUE(replies.wait_for_count(++expected_replies));
    }
    EXPECT_EQ(client_statuses.seen(), std::vector<Status>{Status::connection_established});
}

TEST_F(Rpc_connection, a_failed_connect_reports_closed)
{
    Status_record statuses;
    const auto nobody = test::unique_endpoint();
    connect(nobody, registry_interface,
            [&](Connection& connection) { connection.set_status_callback(statuses.callback()); });
    ASSERT_TRUE(statuses.wait_for(Status::connection_closed));
    // The whole list is compared, so an established report ahead of the close would fail as well.
    EXPECT_EQ(statuses.seen(), std::vector<Status>{Status::connection_closed});
}

TEST_F(Rpc_connection, a_connection_can_connect_again_after_its_peer_went_away)
{
    const auto endpoint = test::unique_endpoint();
    Status_record server_statuses;
    listen(endpoint, registry_interface,
           [&](Connection& connection) { serve_registrations(connection, server_statuses); });
    Replies replies;
    Status_record client_statuses;
    const auto client = connect(endpoint, registry_interface, client_setup(replies, client_statuses));
    ASSERT_TRUE(wait_for_accepted(1));
    client->invoke(2, std::string("a"), std::string("1"));
    ASSERT_TRUE(replies.wait_for_count(1));

    // The server's side ends by a syntax error: the client sees the close.
    accepted(0)->invoke(77);
    ASSERT_TRUE(client_statuses.wait_for(Status::connection_closed));
    EXPECT_TRUE(m_log->contains("unknown rpc method (77)"));

    EXPECT_TRUE(m_loop.run([&] { return client->connect_to(endpoint); }));
    // Three statuses stem from the first connection, so the fourth is the new one; the count tells
    // the second established report from the first.
    ASSERT_TRUE(client_statuses.wait_for_count(4));
    // Nothing was registered again: the answer shows that the handlers and the status callback
    // stay with the object across connections.
    client->invoke(2, std::string("b"), std::string("2"));
    ASSERT_TRUE(replies.wait_for_count(2));
    EXPECT_EQ(replies.all(), (std::vector<std::string>{"a/1/7/ok", "b/2/7/ok"}));
    EXPECT_EQ(client_statuses.seen(),
              (std::vector<Status>{Status::connection_established, Status::communication_syntax_error,
                                   Status::connection_closed, Status::connection_established}));
}

TEST_F(Rpc_connection, after_stop_nothing_is_delivered_or_reported)
{
    const auto endpoint = test::unique_endpoint();
    std::atomic<int> served{0};
    Status_record server_statuses;
    listen(endpoint, registry_interface, [&](Connection& connection) {
        connection.set_status_callback(server_statuses.callback());
        connection.register_method(2, [&] { ++served; });
    });
    Status_record client_statuses;
    Replies replies;
    const auto client = connect(endpoint, registry_interface, client_setup(replies, client_statuses));
    ASSERT_TRUE(wait_for_accepted(1));
    ASSERT_TRUE(server_statuses.wait_for(Status::connection_established));
    const auto server = accepted(0);

    m_loop.run([&] { server->stop(); });
    server->invoke(3, std::string("x"), std::string("y"), static_cast<unsigned short>(1), true); // dropped
    client->invoke(2);
    m_loop.run([&] { client->stop(); });

    // A later exchange on a fresh pair passes through the same loop.
    Replies later_replies;
    Status_record later_statuses;
    listen(test::unique_endpoint(), registry_interface, {});
    const auto second_endpoint = test::unique_endpoint();
    Status_record second_server;
    listen(second_endpoint, registry_interface,
           [&](Connection& connection) { serve_registrations(connection, second_server); });
    const auto second = connect(second_endpoint, registry_interface, client_setup(later_replies, later_statuses));
    second->invoke(2, std::string("s"), std::string("i"));
    ASSERT_TRUE(later_replies.wait_for_count(1));

    // That nothing happens cannot be waited for, so these checks follow a complete exchange on the
    // same I/O thread, which gives a late delivery or report time to show up.
    EXPECT_EQ(served.load(), 0);
    EXPECT_TRUE(replies.all().empty());
    EXPECT_EQ(server_statuses.seen(), std::vector<Status>{Status::connection_established});
    EXPECT_EQ(client_statuses.seen(), std::vector<Status>{Status::connection_established});
}

TEST_F(Rpc_connection, dropping_a_connection_ends_it_for_the_peer)
{
    const auto endpoint = test::unique_endpoint();
    Status_record server_statuses;
    listen(endpoint, registry_interface,
           [&](Connection& connection) { connection.set_status_callback(server_statuses.callback()); });
    Status_record client_statuses;
    // Watches the connection without keeping it alive.
    std::weak_ptr<Connection> watch;
    m_loop.run([&] {
        auto client = m_rpc->get_connection_factory()->create_connection(registry_interface);
        client->set_status_callback(client_statuses.callback());
        EXPECT_TRUE(client->connect_to(endpoint));
        watch = client;
    });
    ASSERT_TRUE(server_statuses.wait_for(Status::connection_closed));
    // No strong reference may remain, not even in the receive handler, which holds the connection
    // weakly; otherwise dropping the owner's pointer would not end it.
    EXPECT_TRUE(watch.expired());
}

} // namespace
} // namespace oz::com::service::rpc
