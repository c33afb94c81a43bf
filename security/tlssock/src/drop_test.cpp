// Leaving TLS on a live connection: one close_notify each way, then plain
// bytes, between two sessions of this library and against an independent
// peer on OpenSSL's libssl, in both roles.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "nx/testing/child_process.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/net.h"
#include "nx/testing/skip.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/text.h"
#include "nx/testing/wait.h"
#include "test_support.h"

namespace {

using namespace std::chrono_literals;
using namespace qzg::tls;
using nx::tls::testing::bytes;
using nx::tls::testing::Environment;
using nx::tls::testing::receive_exactly;
using nx::tls::testing::Ssl_peer;

std::shared_ptr<IInetAddress> loopback()
{
    return InetAddressFactory::makeIPAddress("127.0.0.1").getPayload();
}

// The endpoint takes and returns 32-bit signed lengths, with negative values for failure;
// converting here keeps the comparisons between like types.
std::int32_t size_of(const std::string& text) { return static_cast<std::int32_t>(text.size()); }

// The drop states a session reports, in order.
struct Drop_journal {
    // The listener keeps a bare pointer to this journal, so the session must not report a drop
    // state once the journal is gone.
    void attach(ITLSSessionEndpoint& session)
    {
        session.setDropStatusListener([this](std::shared_ptr<ITLSSessionEndpoint> from, TLSDropStatus status) {
            EXPECT_TRUE(from);
            // A state is reported on the thread that drives the session, which can be another one
            // than the thread that reads the journal.
            const std::lock_guard lock(mutex);
            states.push_back(status);
        });
    }
    // Returns a copy made under the lock, so the caller compares a fixed list while the session
    // may still add to it.
    std::vector<TLSDropStatus> get()
    {
        const std::lock_guard lock(mutex);
        return states;
    }
    std::mutex mutex;
    std::vector<TLSDropStatus> states;
};

// Reads until the session reports the drop that its peer started: the TLS
// bytes before it come first, then receive answers 0 once.
std::string read_until_drop_report(ITLSSessionEndpoint& session, bool& reported)
{
    std::string tls;
    std::uint8_t buffer[1024];
    reported = false;
    // The bound on rounds ends the loop even if the session answers "no data" for ever; reported
    // then stays false and the caller's check fails.
    for (int round = 0; round < 1000; ++round) {
        const std::int32_t got = session.receive(buffer, sizeof buffer);
        if (got > 0) {
            tls.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(got));
            continue;
        }
        // The pending code says what a read without bytes means. A result of 0 with
        // TLSRC_READ_CLOSED is the report of the drop, TLSRC_NO_DATA asks for another read, and
        // any other code ends the loop with reported still false.
        const std::int32_t code = session.takePendingError();
        if (got == 0 && code == TLSRC_READ_CLOSED) {
            reported = true;
            break;
        }
        if (code != TLSRC_NO_DATA) {
            break;
        }
    }
    return tls;
}

// Lets a peer thread that waits for the test's end go, however the test
// ends (an ASSERT included).
// Declared after the peer's future, so that it goes first.
class Peer_release {
public:
    // The future of std::async waits in its destructor for the thread to end. Were it destroyed
    // before this object, a test that stopped early would hang there until the peer's own time
    // limit ran out.
    ~Peer_release() { go(); }
    // Call this once: a promise gives out its future a single time and throws on the second
    // request. The shared form can be copied into the peer's lambda, which std::function requires
    // to be copyable.
    std::shared_future<void> finished() { return m_done.get_future().share(); }
    void go()
    {
        // A test calls go itself and the destructor calls it again. Setting a promise twice
        // throws, and a throw out of a destructor would end the program.
        if (!m_gone) {
            m_gone = true;
            m_done.set_value();
        }
    }

private:
    std::promise<void> m_done;
    bool m_gone = false;
};

class Tls_drop : public testing::Test {
protected:
    void SetUp() override
    {
        if (!Environment::get().ready()) {
            NX_SKIP_MISSING(Environment::get().why_not());
        }
        auto made = initTLSLib();
        ASSERT_EQ(made.getErrorCode(), TLSRC_SUCCESS);
        m_factory = made.getPayload();
        m_port = nx::testing::free_tcp_port();
    }

    void TearDown() override
    {
        // The sessions go before the factory that made them.
        m_sessions.clear();
        m_factory.reset();
    }

    // Holds the session until TearDown. The locals of the test body, the peer's future among them,
    // are destroyed before that, so the connection does not close just because a test's own
    // pointer goes out of scope.
    std::shared_ptr<ITLSSessionEndpoint> keep(std::shared_ptr<ITLSSessionEndpoint> session)
    {
        m_sessions.push_back(session);
        return session;
    }

    // A droppable server session on a connection accepted from `peer_fd`'s
    // side, which `run_peer` drives on a thread.
    std::shared_ptr<ITLSSessionEndpoint> our_server(const std::function<void(int)>& run_peer,
                                                    std::future<void>& peer)
    {
        auto server = m_factory->createDroppableServerSocket(loopback(), m_port, "gw.zone1",
                                                             SECURITYLEVEL_CONFIDENTIAL, SOCKETTYPE_STREAM);
        EXPECT_FALSE(server.failed());
        if (server.failed()) {
            return nullptr;
        }
        // The server socket already listens, so the kernel completes this connection and queues
        // it; no accept has to be running yet.
        const int fd = nx::tls::testing::connect_to_loopback(m_port);
        // Started before accept, which returns with the handshake's result and so needs a peer
        // that answers meanwhile. The function and the descriptor are copied into the lambda
        // because the thread goes on after this method has returned.
        peer = std::async(std::launch::async, [run_peer, fd] { run_peer(fd); });
        auto accepted = server.getPayload()->accept();
        EXPECT_EQ(accepted.getErrorCode(), TLSRC_SUCCESS);
        return accepted.failed() ? nullptr : keep(accepted.getPayload());
    }

    std::shared_ptr<ITLSSessionEndpoint> our_client(const std::function<void(int)>& run_peer,
                                                    std::future<void>& peer)
    {
        const auto listener = nx::tls::testing::listen_on_loopback();
        // The mirror image of our_server: the peer accepts on its own thread while connect below
        // runs the handshake. The listening descriptor takes one connection and is then closed by
        // that thread.
        peer = std::async(std::launch::async, [run_peer, fd = listener.fd] {
            const int connection = nx::tls::testing::accept_one(fd);
            ::close(fd);
            run_peer(connection);
        });
        auto client = m_factory->createDroppableClientSocket(loopback(), listener.port, "cam.zone1",
                                                             SECURITYLEVEL_CONFIDENTIAL, SOCKETTYPE_STREAM);
        EXPECT_FALSE(client.failed());
        if (client.failed()) {
            return nullptr;
        }
        auto session = client.getPayload()->connect();
        EXPECT_EQ(session.getErrorCode(), TLSRC_SUCCESS);
        return session.failed() ? nullptr : keep(session.getPayload());
    }

    std::shared_ptr<ITLSSocketFactory> m_factory;
    std::uint16_t m_port = 0;
    std::vector<std::shared_ptr<ITLSSessionEndpoint>> m_sessions;
};

TEST_F(Tls_drop, two_sessions_of_the_library_leave_tls_without_losing_a_byte)
{
    auto server = m_factory->createDroppableServerSocket(loopback(), m_port, "gw.zone1", SECURITYLEVEL_CONFIDENTIAL,
                                                         SOCKETTYPE_STREAM);
    ASSERT_FALSE(server.failed());
    // accept blocks until a client has finished the handshake, and connect needs the server's
    // answers, so one of the two has to run on another thread.
    auto accepted = std::async(std::launch::async, [&] { return server.getPayload()->accept(); });
    auto client_socket = m_factory->createDroppableClientSocket(loopback(), m_port, "cam.zone1",
                                                                SECURITYLEVEL_CONFIDENTIAL, SOCKETTYPE_STREAM);
    ASSERT_FALSE(client_socket.failed());
    auto connected = client_socket.getPayload()->connect();
    ASSERT_EQ(connected.getErrorCode(), TLSRC_SUCCESS);
    auto client = keep(connected.getPayload());
    auto answered = accepted.get();
    ASSERT_EQ(answered.getErrorCode(), TLSRC_SUCCESS);
    auto answering = keep(answered.getPayload());
    EXPECT_TRUE(client->isDroppable());
    Drop_journal client_drops;
    Drop_journal answering_drops;
    client_drops.attach(*client);
    answering_drops.attach(*answering);

    // TLS data still unread on the answering side when the drop comes.
    const std::string before = "sent under TLS before the drop";
    ASSERT_EQ(client->send(bytes(before), size_of(before)), size_of(before));
    // dropTLS waits for the other side's close_notify, and the answering session sends that while
    // it is being read. Without this thread the drop below would wait for an answer that nobody
    // gives. The same thread has to return the bytes sent before the drop.
    auto answer = std::async(std::launch::async, [&] {
        bool reported = false;
        const std::string tls = read_until_drop_report(*answering, reported);
        EXPECT_TRUE(reported);
        return tls;
    });
    ASSERT_EQ(client->dropTLS(), TLSRC_SUCCESS);
    EXPECT_EQ(answer.get(), before);

    EXPECT_EQ(client->getDropState(), TLSDROP_DROPPED);
    EXPECT_EQ(answering->getDropState(), TLSDROP_DROPPED);
    // Both sides pass through the same two states in the same order, whether they asked for the
    // drop or followed it.
    EXPECT_EQ(client_drops.get(), (std::vector<TLSDropStatus>{TLSDROP_REQUESTED, TLSDROP_DROPPED}));
    EXPECT_EQ(answering_drops.get(), (std::vector<TLSDropStatus>{TLSDROP_REQUESTED, TLSDROP_DROPPED}));
    // The names come from the certificates of the handshake and stay available when the connection
    // is no longer protected.
    EXPECT_EQ(client->getRemoteDomainName(), "gw.zone1");
    EXPECT_EQ(answering->getRemoteDomainName(), "cam.zone1");
    EXPECT_EQ(client->getLocalDomainName(), "cam.zone1");
    EXPECT_EQ(answering->getLocalDomainName(), "gw.zone1");

    const std::string plain = "plain text after the drop";
    ASSERT_EQ(client->send(bytes(plain), size_of(plain)), size_of(plain));
    EXPECT_EQ(receive_exactly(*answering, plain.size()), plain);
    const std::string back = "plain answer";
    ASSERT_EQ(answering->send(bytes(back), size_of(back)), size_of(back));
    EXPECT_EQ(receive_exactly(*client, back.size()), back);

    nx::testing::Log_capture log;
    // A session leaves TLS once. A further request fails and the log names the state that forbids
    // it, while the plain connection stays as it is.
    EXPECT_EQ(client->dropTLS(), TLSRC_DROP_FAILED);
    EXPECT_TRUE(log.contains_text("Drop status: TLSDROP_DROPPED"));

    // In plain text a refused send reports the failure, not the length asked for.
    client->close();
    EXPECT_EQ(client->send(bytes(plain), size_of(plain)), -1);
    EXPECT_EQ(client->takePendingError(), TLSRC_OPERATION_FAILED);
}

// Sockets over descriptors the application opened: a listening one for the
// server, a connected one for the client. Each takes its descriptor over, and
// the sessions on both sides can leave TLS.
TEST_F(Tls_drop, a_droppable_server_socket_on_a_listening_descriptor_accepts_droppable_sessions)
{
    const auto listener = nx::tls::testing::listen_on_loopback();
    auto server = m_factory->createDroppableServerSocket(listener.fd, "gw.zone1", SECURITYLEVEL_CONFIDENTIAL);
    ASSERT_FALSE(server.failed());
    // The server has taken the listening descriptor over, so the test does not close it. accept
    // runs on a thread because both handshake halves must make progress together.
    auto accepted = std::async(std::launch::async, [&] { return server.getPayload()->accept(); });
    const int connected_fd = nx::tls::testing::connect_to_loopback(listener.port);
    ASSERT_GE(connected_fd, 0);
    auto client_socket = m_factory->createDroppableClientSocket(connected_fd, "cam.zone1", SECURITYLEVEL_CONFIDENTIAL);
    ASSERT_FALSE(client_socket.failed());
    EXPECT_EQ(client_socket.getPayload()->getSocketFD(), connected_fd);
    auto connected = client_socket.getPayload()->connect();
    ASSERT_EQ(connected.getErrorCode(), TLSRC_SUCCESS);
    auto client = keep(connected.getPayload());
    auto answered = accepted.get();
    ASSERT_EQ(answered.getErrorCode(), TLSRC_SUCCESS);
    auto answering = keep(answered.getPayload());
    EXPECT_TRUE(answering->isDroppable());
    EXPECT_EQ(answering->getLocalPort(), listener.port);

    // The bytes are of no interest here, as none were sent under TLS; reading is what lets the
    // answering side follow the drop.
    auto answer = std::async(std::launch::async, [&] {
        bool reported = false;
        read_until_drop_report(*answering, reported);
        return reported;
    });
    ASSERT_EQ(client->dropTLS(), TLSRC_SUCCESS);
    EXPECT_TRUE(answer.get());
    const std::string plain = "plain text after the drop";
    ASSERT_EQ(client->send(bytes(plain), size_of(plain)), size_of(plain));
    EXPECT_EQ(receive_exactly(*answering, plain.size()), plain);

    // In plain text there is nothing to flush, and a shutdown closes the connection.
    nx::testing::Log_capture log;
    EXPECT_EQ(client->flush(), 0);
    EXPECT_TRUE(log.contains_text("No data to flush, fd: " + std::to_string(client->getSocketFD())));
    EXPECT_EQ(client->getRemoteDomainName(), "gw.zone1"); // kept from the handshake
    EXPECT_EQ(client->shutdown(), TLSRC_SUCCESS);
    EXPECT_TRUE(log.contains_text("Shutdown of non-TLS handler requested, fd: "));
    EXPECT_TRUE(client->isClosed());
    std::uint8_t rest[8];
    // The client's shutdown closed a connection that is already plain, so there is no close_notify
    // to read: the end of the TCP stream itself gives 0 and TLSRC_READ_CLOSED.
    EXPECT_EQ(answering->receive(rest, sizeof rest), 0);
    EXPECT_EQ(answering->takePendingError(), TLSRC_READ_CLOSED);
    server.getPayload()->close();
    EXPECT_TRUE(server.getPayload()->isClosed());
}

TEST_F(Tls_drop, an_independent_peer_answers_our_drop_with_close_notify_and_plain_text_in_one_write)
{
    const std::string before = "under TLS to the peer";
    const std::string peer_plain = "first plain bytes, in the segment of the close_notify";
    const std::string our_plain = "our plain answer";
    std::future<void> peer;
    std::string peer_read_tls;
    std::optional<std::string> peer_read_plain;
    auto session = our_client(
        [&](int fd) {
            // A failed ASSERT in this lambda leaves the lambda alone, not the test. The test
            // thread goes on and meets the consequence in its own checks.
            Ssl_peer ssl(fd, Ssl_peer::Role::server);
            ASSERT_TRUE(ssl.handshake());
            ASSERT_TRUE(ssl.await_close_notify(&peer_read_tls));
            // The alert and the plain bytes go out in one write, so the library may read past the
            // end of the TLS data in a single call. Those extra bytes belong to the application
            // and must not be lost or parsed as a record.
            ASSERT_TRUE(ssl.send_close_notify(peer_plain));
            peer_read_plain = ssl.read_plain(our_plain.size());
        },
        peer);
    ASSERT_TRUE(session);
    ASSERT_EQ(session->send(bytes(before), size_of(before)), size_of(before));
    ASSERT_EQ(session->dropTLS(), TLSRC_SUCCESS);
    EXPECT_EQ(session->getDropState(), TLSDROP_DROPPED);
    // These bytes may have been read from the socket together with the alert during dropTLS, so
    // they have to come from what the session kept as well as from the connection.
    EXPECT_EQ(receive_exactly(*session, peer_plain.size()), peer_plain);
    ASSERT_EQ(session->send(bytes(our_plain), size_of(our_plain)), size_of(our_plain));
    ASSERT_EQ(peer.wait_for(60s), std::future_status::ready);
    // Once get returns the thread is done, and the strings it filled can be read without a lock.
    peer.get();
    EXPECT_EQ(peer_read_tls, before);
    EXPECT_EQ(peer_read_plain, our_plain);
}

TEST_F(Tls_drop, an_independent_peer_drops_and_we_follow_after_its_last_tls_bytes)
{
    const std::string tls = "the peer's last TLS bytes";
    const std::string peer_plain = "the peer's plain bytes right behind its close_notify";
    const std::string our_plain = "our plain bytes";
    std::future<void> peer;
    bool peer_saw_our_alert = false;
    std::optional<std::string> peer_read_plain;
    auto session = our_server(
        [&](int fd) {
            Ssl_peer ssl(fd, Ssl_peer::Role::client);
            ASSERT_TRUE(ssl.handshake());
            ASSERT_TRUE(ssl.write(tls));
            ASSERT_TRUE(ssl.send_close_notify(peer_plain));
            // The session sends its own close_notify while the test reads from it, not at a call
            // of dropTLS, which this test never makes.
            peer_saw_our_alert = ssl.await_close_notify();
            peer_read_plain = ssl.read_plain(our_plain.size());
        },
        peer);
    ASSERT_TRUE(session);
    Drop_journal drops;
    drops.attach(*session);
    bool reported = false;
    EXPECT_EQ(read_until_drop_report(*session, reported), tls);
    EXPECT_TRUE(reported);
    // The drop is complete by the time it is reported, so a send from here on goes out as plain
    // text.
    EXPECT_EQ(session->getDropState(), TLSDROP_DROPPED);
    EXPECT_EQ(drops.get(), (std::vector<TLSDropStatus>{TLSDROP_REQUESTED, TLSDROP_DROPPED}));
    EXPECT_EQ(receive_exactly(*session, peer_plain.size()), peer_plain);
    ASSERT_EQ(session->send(bytes(our_plain), size_of(our_plain)), size_of(our_plain));
    ASSERT_EQ(peer.wait_for(60s), std::future_status::ready);
    peer.get();
    EXPECT_TRUE(peer_saw_our_alert);
    EXPECT_EQ(peer_read_plain, our_plain);
}

TEST_F(Tls_drop, the_peers_last_record_close_notify_and_plain_bytes_in_one_read_report_the_drop_between)
{
    const std::string tls = "the last TLS bytes";
    const std::string peer_plain = "plain bytes in the same segment";
    const std::string more(200, 'p');
    std::future<void> peer;
    Peer_release release;
    const auto finished = release.finished();
    bool peer_saw_our_alert = false;
    auto session = our_server(
        [&, finished](int fd) {
            Ssl_peer ssl(fd, Ssl_peer::Role::client);
            ASSERT_TRUE(ssl.handshake());
            // Well below one read of the session, so that all three come in one.
            const std::string records = ssl.seal(tls);
            ASSERT_FALSE(records.empty());
            // One write carries three parts: a data record, the close_notify and plain bytes. The
            // session must hand out the first, report the drop at the second, and keep the third
            // for the reads after it.
            ASSERT_TRUE(ssl.write_plain(records + ssl.seal_close_notify() + peer_plain));
            // The longer plain text is sent after the session's alert has come, so it cannot be
            // part of the session's first read.
            peer_saw_our_alert = ssl.await_close_notify();
            ASSERT_TRUE(ssl.write_plain(more));
            // Keeps the peer object in scope until the test has read all it wants; its end must
            // not add an event to the connection meanwhile.
            finished.wait_for(60s);
        },
        peer);
    ASSERT_TRUE(session);
    // A short first read leaves TLS bytes for the next ones.
    std::uint8_t first[4];
    // The text under TLS has 18 bytes. This read takes "the ", and the 14 left over must still
    // come before the drop is reported.
    ASSERT_EQ(session->receive(first, sizeof first), 4);
    bool reported = false;
    // The first four bytes were stored before this expression, so the order in which its two
    // operands are evaluated does not matter.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(first), 4) + read_until_drop_report(*session, reported), tls);
    EXPECT_TRUE(reported);
    EXPECT_EQ(session->getDropState(), TLSDROP_DROPPED);
    EXPECT_EQ(receive_exactly(*session, peer_plain.size()), peer_plain);
    // The count of TLS bytes before the drop no longer bounds a read.
    std::uint8_t buffer[1024];
    // 200 bytes are more than the 18 that came under TLS, and one call has to return them all. A
    // limit kept from the time before the drop would cut this read short.
    EXPECT_EQ(session->receive(buffer, sizeof buffer), size_of(more));
    release.go();
    ASSERT_EQ(peer.wait_for(60s), std::future_status::ready);
    peer.get();
    EXPECT_TRUE(peer_saw_our_alert);
}

// How an on-path attacker alters the peer's next record before its own
// plain bytes.
enum class Tampered { data_record, close_notify };

// Runs the same test for a data record and for a close_notify. In the second case the altered
// record is the very one that would permit plain text.
class Tls_drop_tampered : public Tls_drop, public testing::WithParamInterface<Tampered> {};

TEST_P(Tls_drop_tampered, a_record_with_a_flipped_mac_byte_ends_the_session_and_no_plain_byte_arrives)
{
    const std::string attacker = "ATTACKER PLAIN";
    std::future<void> peer;
    Peer_release release;
    const auto finished = release.finished();
    auto session = our_server(
        [&, finished](int fd) {
            Ssl_peer ssl(fd, Ssl_peer::Role::client);
            ASSERT_TRUE(ssl.handshake());
            // Sealing returns the protected record without sending it, so the bytes can be changed
            // before they go out.
            std::string record = GetParam() == Tampered::data_record ? ssl.seal("authentic") : ssl.seal_close_notify();
            ASSERT_FALSE(record.empty());
            // Flipping one bit always changes the byte, for example 0x5a to 0x5b, while the record
            // keeps its length and header. What fails is therefore the authentication, not the
            // parsing.
            record.back() = static_cast<char>(record.back() ^ 0x01); // the last byte of the GCM tag
            ASSERT_TRUE(ssl.write_plain(record + attacker));
            finished.wait_for(60s);
        },
        peer);
    ASSERT_TRUE(session);
    Drop_journal drops;
    drops.attach(*session);
    std::string received;
    std::vector<std::int32_t> codes;
    std::uint8_t buffer[1024];
    // Goes on reading after the first failure, up to three codes, to show that later calls do not
    // hand out the plain bytes either. The bound on rounds covers a session that never gives a
    // code.
    for (int round = 0; round < 1000 && codes.size() < 3; ++round) {
        const std::int32_t got = session->receive(buffer, sizeof buffer);
        if (got > 0) {
            received.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(got));
            continue;
        }
        const std::int32_t code = session->takePendingError();
        if (code != TLSRC_NO_DATA) {
            // A read of 0 is noted as 0 and a failure by its code, so an orderly end cannot pass
            // for the channel error expected first.
            codes.push_back(got == 0 ? 0 : code);
        }
    }
    EXPECT_EQ(received, "");
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.front(), TLSRC_CHANNEL_ERROR);
    // The altered close_notify must not even start a drop: the state has not moved and the
    // listener has heard nothing.
    EXPECT_EQ(session->getDropState(), TLSDROP_SECURED);
    EXPECT_TRUE(drops.get().empty());
    release.go();
    ASSERT_EQ(peer.wait_for(60s), std::future_status::ready);
    peer.get();
}

INSTANTIATE_TEST_SUITE_P(Records, Tls_drop_tampered, testing::Values(Tampered::data_record, Tampered::close_notify),
                         [](const testing::TestParamInfo<Tampered>& info) {
                             // Gives each case a readable name in the test report in place of an
                             // index.
                             return info.param == Tampered::data_record ? "data_record" : "close_notify";
                         });

TEST_F(Tls_drop, a_session_that_cannot_leave_tls_refuses_the_drop)
{
    auto server = m_factory->createServerSocket(loopback(), m_port, "gw.zone1", SECURITYLEVEL_CONFIDENTIAL,
                                                SOCKETTYPE_STREAM);
    ASSERT_FALSE(server.failed());
    const int fd = nx::tls::testing::connect_to_loopback(m_port);
    std::string peer_plain_read;
    auto peer = std::async(std::launch::async, [&] {
        Ssl_peer ssl(fd, Ssl_peer::Role::client);
        ASSERT_TRUE(ssl.handshake());
        // On a session that cannot drop, the peer's close_notify is simply the end. The text
        // behind it must not reach the application.
        ASSERT_TRUE(ssl.send_close_notify("plain bytes nobody may take for TLS data"));
        ssl.await_close_notify();
    });
    auto accepted = server.getPayload()->accept();
    ASSERT_FALSE(accepted.failed());
    auto session = keep(accepted.getPayload());
    EXPECT_FALSE(session->isDroppable());
    // Refused before anything is sent, so the reads below still see the peer's alert as an
    // ordinary close.
    EXPECT_EQ(session->dropTLS(), TLSRC_DROP_NOT_POSSIBLE);
    std::uint8_t buffer[128];
    EXPECT_EQ(session->receive(buffer, sizeof buffer), 0);
    EXPECT_EQ(session->takePendingError(), TLSRC_READ_CLOSED);
    // The second read again gives 0: the end is lasting, and the plain bytes that followed the
    // alert do not turn up late.
    EXPECT_EQ(session->receive(buffer, sizeof buffer), 0);
    EXPECT_EQ(session->getDropState(), TLSDROP_SECURED);
    ASSERT_EQ(peer.wait_for(60s), std::future_status::ready);
}

TEST_F(Tls_drop, a_drop_before_the_handshake_or_without_answer_fails_in_bounded_time)
{
    std::future<void> peer;
    std::promise<void> release;
    auto released = release.get_future();
    auto session = our_client(
        [&](int fd) {
            Ssl_peer ssl(fd, Ssl_peer::Role::server);
            ASSERT_TRUE(ssl.handshake());
            // The connection stays open and silent, so the session gets neither an alert nor an
            // end of stream and has to give up by its own time limit.
            released.wait_for(60s); // never answers the close_notify
        },
        peer);
    ASSERT_TRUE(session);
    nx::testing::Log_capture log;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(session->dropTLS(), TLSRC_DROP_FAILED);
    // The peer stays silent for up to 60 seconds. Finishing sooner shows that the limit is the
    // session's own and not the peer going away.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
    // The close_notify has gone out and cannot be taken back, so the state does not return to
    // TLSDROP_SECURED. That is also why the second request below fails.
    EXPECT_EQ(session->getDropState(), TLSDROP_REQUESTED);
    EXPECT_EQ(session->dropTLS(), TLSRC_DROP_FAILED);
    EXPECT_TRUE(log.contains_text("Drop status: TLSDROP_REQUESTED"));
    release.set_value();
    peer.wait();
}

TEST_F(Tls_drop, tshark_sees_one_alert_each_way_then_plain_payload)
{
    const std::string tshark = nx::testing::find_program("tshark");
    if (tshark.empty()) {
        NX_SKIP_MISSING("tshark is not installed");
    }
    nx::testing::Temp_dir folder("tlssock_capture_");
    const std::string capture = folder.file("drop.pcap");
    const auto listener = nx::tls::testing::listen_on_loopback();
    // Nothing has to listen on this port: the datagram serves to be seen by the capture, whose
    // filter lets it through beside the TCP connection.
    const std::uint16_t probe_port = nx::testing::free_udp_port();
    // With -w alone tshark prints no packets. The -P option makes it print them while it writes
    // the file, and so the test can see when the capture has begun.
    nx::testing::Child_process dumpcap({tshark, "-i", "lo", "-P", "-f",
                                        "tcp port " + std::to_string(listener.port) + " or udp port " +
                                            std::to_string(probe_port),
                                        "-w", capture},
                                       folder.file("tshark.err"));
    // The capture runs once it shows a probe datagram.
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(probe_port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A datagram sent before the capture is ready goes unseen, so each round sends a new one,
    // waits 100 ms and then looks at the output. Starting the connection earlier could lose its
    // first segments.
    const bool capturing = nx::testing::eventually([&] {
        ::sendto(probe, "probe", 5, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        std::this_thread::sleep_for(100ms);
        return dumpcap.output().find("UDP") != std::string::npos;
    });
    ::close(probe);
    ASSERT_TRUE(capturing) << nx::testing::read_file(folder.file("tshark.err"));
    const std::string plain_out = "PLAIN-FROM-LIBRARY";
    const std::string plain_in = "PLAIN-FROM-PEER";
    auto peer = std::async(std::launch::async, [&] {
        const int fd = nx::tls::testing::accept_one(listener.fd);
        ::close(listener.fd);
        Ssl_peer ssl(fd, Ssl_peer::Role::server);
        ASSERT_TRUE(ssl.handshake());
        ASSERT_TRUE(ssl.await_close_notify());
        ASSERT_TRUE(ssl.send_close_notify(plain_in));
        EXPECT_EQ(ssl.read_plain(plain_out.size()), plain_out);
    });
    {
        // The block ends the session before the capture is stopped, so that the closing segments
        // can be recorded too.
        auto client = m_factory->createDroppableClientSocket(loopback(), listener.port, "cam.zone1",
                                                             SECURITYLEVEL_CONFIDENTIAL, SOCKETTYPE_STREAM);
        ASSERT_FALSE(client.failed());
        auto session = client.getPayload()->connect();
        ASSERT_FALSE(session.failed());
        ASSERT_EQ(session.getPayload()->dropTLS(), TLSRC_SUCCESS);
        EXPECT_EQ(receive_exactly(*session.getPayload(), plain_in.size()), plain_in);
        session.getPayload()->send(bytes(plain_out), size_of(plain_out));
        ASSERT_EQ(peer.wait_for(60s), std::future_status::ready);
        session.getPayload()->close();
    }
    // Packets reach the file with some delay; the pause lets the last ones arrive.
    std::this_thread::sleep_for(1s);
    // tshark ends its capture on SIGINT and finishes the file; a harder signal could leave it cut
    // off.
    dumpcap.kill(SIGINT);
    ASSERT_TRUE(dumpcap.wait_for_exit());

    // One line per TCP segment with payload: source port, alert records,
    // and the payload when it is no TLS.
    nx::testing::Child_process reader({tshark, "-r", capture, "-d", "tcp.port==" + std::to_string(listener.port) + ",tls",
                                       "-Y", "tcp.len > 0", "-T", "fields", "-e", "tcp.srcport", "-e",
                                       "tls.record.content_type", "-e", "tcp.payload"});
    // The port is a free one picked at run time, which tshark does not know as TLS, so the reader
    // is told to decode it that way.
    ASSERT_TRUE(reader.wait_for_exit());
    const std::string port = std::to_string(listener.port);
    int alerts_from_peer = 0;
    int alerts_from_us = 0;
    std::string plain_seen;
    for (const auto& line : nx::testing::split(reader.output())) {
        const auto fields = nx::testing::split(line, '\t');
        if (fields.size() < 3) {
            continue;
        }
        // The peer is the server here, so segments from the listener's port are its own and the
        // others come from the library.
        const bool from_peer = fields[0] == port;
        // 21 is the TLS content type of an alert. A segment with several records lists their types
        // together, such as "23,21", so the field is searched and not compared; a segment adds one
        // at most.
        if (fields[1].find("21") != std::string::npos) {
            (from_peer ? alerts_from_peer : alerts_from_us) += 1;
        }
        // Payloads are joined in order, so a text that was split over two segments of one side can
        // still be found.
        plain_seen += fields[2];
    }
    EXPECT_EQ(alerts_from_peer, 1) << reader.output();
    EXPECT_EQ(alerts_from_us, 1) << reader.output();
    const auto hex = [](const std::string& text) {
        std::string out;
        char digits[3];
        // Taken as unsigned char, since a negative char would be widened to int and print more
        // than two digits. The buffer holds two digits and the terminator, so "PL" becomes "504c",
        // the form in which the payload is printed.
        for (unsigned char c : text) {
            std::snprintf(digits, sizeof digits, "%02x", c);
            out += digits;
        }
        return out;
    };
    // Finding the texts in the raw payload proves that they crossed the wire unprotected, which
    // the endpoints' own results cannot show.
    EXPECT_NE(plain_seen.find(hex(plain_in)), std::string::npos) << reader.output();
    EXPECT_NE(plain_seen.find(hex(plain_out)), std::string::npos) << reader.output();
}

} // namespace
