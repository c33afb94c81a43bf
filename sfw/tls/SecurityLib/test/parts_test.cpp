// The pieces on their own: credentials against the stand-in host, the SSL
// context and managers, connection events and their log lines, and the
// server name and application protocol answers of the sessions.

#include <sys/socket.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <Poco/Delegate.h>
#include <Poco/Exception.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/ServerSocket.h>

#include "BotanContext.h"
#include "SSLSocket.h"
#include "SSLServerSocket.h"
#include "SSLServerSocketImpl.h"
#include "nx/testing/at_once.h"
#include "nx/testing/wait.h"
#include "test_rounds.h"
#include "tls_fixture.h"

namespace sfw_tls_test {
namespace {

using PartsTest = TlsTest;

std::vector<uint8_t> bytesOf(const Botan::SymmetricKey& key) { return std::vector<uint8_t>(key.begin(), key.end()); }

TEST_F(PartsTest, server_credentials_take_keys_from_the_host_and_refuse_what_they_must)
{
    TlsHost host;
    Botan::BotanServerCredentials creds;
    struct Case {
        std::string identity;
        std::vector<uint8_t> key;
        std::size_t errorLines;
    };
    const std::vector<Case> cases = {
        {"client1", key1, 0},
        {"big", bigKey, 0},
        {"toobig", {}, 1},
        {"nobody", {}, 1},
    };
    for (const Case& c : cases) {
        log.channel().clear();
        EXPECT_EQ(bytesOf(creds.psk("tls-server", "session", c.identity)), c.key) << c.identity;
        EXPECT_EQ(log.count("PSKServerCallback: Failed to load valid PSK via OEM Callback"), c.errorLines) << c.identity;
    }
    // Type and context do not matter, except for the session-ticket key,
    // which never comes from the host; an empty identity is never asked.
    EXPECT_EQ(bytesOf(creds.psk("tls-client", "anything", "client1")), key1);
    EXPECT_EQ(creds.psk("tls-server", "session-ticket", "").length(), 0u);
    EXPECT_EQ(creds.psk("tls-server", "session", "").length(), 0u);
    EXPECT_EQ(host.askedIdentities(), (std::vector<std::string>{"client1", "big", "toobig", "nobody", "client1"}));
    EXPECT_EQ(creds.psk_identity_hint("tls-server", ""), "h");
    EXPECT_EQ(creds.psk_identity("tls-server", "", "").size(), 12u);
}

TEST_F(PartsTest, a_host_that_writes_nothing_gives_no_key_no_hint_and_no_client_identity)
{
    TlsHost host;
    sfwhost_psk_set_write_nothing(host.psk.get(), 1);
    Botan::BotanServerCredentials server;
    Botan::BotanClientCredentials client;
    EXPECT_EQ(server.psk("tls-server", "", "client1").length(), 0u);
    EXPECT_EQ(log.count("PSKServerCallback: Failed to load valid PSK via OEM Callback"), 1u);
    EXPECT_EQ(server.psk_identity_hint("tls-server", ""), "");
    EXPECT_THROW(client.psk_identity("tls-client", "", "h"), Botan::Exception);
    EXPECT_EQ(log.count("An empty client identiy was given"), 1u);
}

TEST_F(PartsTest, without_a_dispatcher_the_credentials_answer_empty_and_say_why)
{
    Botan::BotanServerCredentials server;
    Botan::BotanClientCredentials client;
    EXPECT_EQ(server.psk("tls-server", "", "client1").length(), 0u);
    EXPECT_EQ(server.psk_identity_hint("tls-server", ""), "");
    EXPECT_THROW(client.psk_identity("tls-client", "", ""), Botan::Exception);
    EXPECT_EQ(log.count("OEM dispatcher is not available to get the PSK"), 2u); // the key's line and the hint's
    EXPECT_EQ(log.count("OEM dispatcher is not available to get the PSK hint"), 1u);
    EXPECT_EQ(log.count("OEM dispatcher is not available to get the client identity"), 1u);
}

TEST_F(PartsTest, a_context_shares_one_policy_between_roles_and_one_credentials_object_per_role)
{
    Botan::BotanContext context;
    EXPECT_EQ(context.tlsType(), Botan::BotanContext::UNDEFINED);
    EXPECT_EQ(context.supportedProtocols(), "tls1.2");
    EXPECT_EQ(context.cipherList(), "");
    EXPECT_EQ(context.getServerCredentials(), nullptr);
    EXPECT_EQ(context.getClientCredentials(), nullptr);
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    auto first = context.initServer(pair[0]);
    Botan::BotanServerCredentials* creds = context.getServerCredentials();
    const Botan::TLS::Policy* policy = context.policy();
    auto second = context.initServer(pair[0]);
    EXPECT_EQ(context.getServerCredentials(), creds);
    auto client = context.initClient(pair[1], "::1", 1);
    EXPECT_NE(context.getClientCredentials(), nullptr);
    EXPECT_EQ(context.policy(), policy);
    // The policy leaves exactly the one suite, in TLS 1.2 only.
    std::vector<uint16_t> suites = policy->ciphersuite_list(Botan::TLS::Protocol_Version::TLS_V12, false);
    EXPECT_EQ(suites, std::vector<uint16_t>{0x00AE});
    EXPECT_TRUE(policy->negotiate_encrypt_then_mac());
    EXPECT_FALSE(policy->allow_client_initiated_renegotiation());
    EXPECT_FALSE(policy->acceptable_protocol_version(Botan::TLS::Protocol_Version::TLS_V11));
    EXPECT_FALSE(policy->allow_dtls10());
    EXPECT_FALSE(policy->allow_dtls12());
    first.reset();
    second.reset();
    client.reset();
    ::close(pair[0]);
    ::close(pair[1]);
}

TEST_F(PartsTest, sessions_name_no_ip_literal_and_answer_only_an_offered_protocol)
{
    const std::vector<std::pair<std::string, std::string>> names = {
        {"::1", ""}, {"127.0.0.1", ""}, {"[fd00::1]", ""}, {"fe80::1%eth0", ""}, {"server.example", "server.example"}};
    for (const auto& [given, sent] : names) {
        EXPECT_EQ(Botan::BotanClientSocket::serverNameFor(given), sent) << given;
    }
    Botan::BotanContext context;
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    auto session = context.initServer(pair[0]);
    EXPECT_EQ(session->tls_server_choose_app_protocol({"h2", "tls1.2"}), "tls1.2");
    EXPECT_EQ(session->tls_server_choose_app_protocol({"http/1.1"}), "");
    EXPECT_EQ(session->tls_server_choose_app_protocol({}), "");
    char buffer[4];
    EXPECT_EQ(session->readData(buffer, sizeof buffer), 0);
    EXPECT_EQ(log.count("no active botan channel - handshake is not done"), 1u);
    EXPECT_EQ(session->write("x", 1), 0);
    session.reset();
    ::close(pair[0]);
    ::close(pair[1]);
}

// A server and a client session over a socket pair: one handshake each,
// none a second time, records read one at a time, sends only of what is
// queued, and alerts told to the function installed for them.
TEST_F(PartsTest, sessions_shake_hands_once_and_send_only_what_is_queued)
{
    TlsHost host;
    Botan::BotanContext context;
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    auto server = context.initServer(pair[0]);
    auto client = context.initClient(pair[1], "::1", 1);
    EXPECT_EQ(server->writeSocket(), 0);
    EXPECT_EQ(server->write("early", 5), 0);
    EXPECT_FALSE(server->hasPendingOutput());
    auto serverDone = std::async(std::launch::async, [&] { return server->doServerHandshake(5000); });
    EXPECT_TRUE(client->doClientHandshake(5000));
    ASSERT_TRUE(serverDone.get());
    EXPECT_TRUE(server->isActive());
    EXPECT_TRUE(client->isActive());
    EXPECT_FALSE(server->isClosed());

    EXPECT_FALSE(server->doServerHandshake(100));
    EXPECT_EQ(log.count("handshake already performed"), 1u);
    EXPECT_EQ(server->writeSocket(), 0);

    // Two records sent together are read one at a time.
    ASSERT_EQ(client->write("first", 5), 5);
    ASSERT_EQ(client->write("second", 6), 6);
    char buffer[64];
    ASSERT_EQ(server->readData(buffer, sizeof buffer), 5);
    EXPECT_EQ(std::string(buffer, 5), "first");
    ASSERT_EQ(server->readData(buffer, sizeof buffer), 6);
    EXPECT_EQ(std::string(buffer, 6), "second");

    // The plain send below the records: bytes as they are, no record.
    EXPECT_EQ(server->writeSocketImpl("abc", 3), 3);
    char raw[3];
    ASSERT_EQ(::recv(pair[1], raw, sizeof raw, MSG_WAITALL), 3);
    EXPECT_EQ(std::string(raw, 3), "abc");

    server.reset();
    client.reset();
    ::close(pair[0]);
    ::close(pair[1]);

    // An alert reaches the alert function of the receiving session, named
    // by its role: each side in turn hears the other's close.
    for (const bool serverCloses : {true, false}) {
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        server = context.initServer(pair[0]);
        client = context.initClient(pair[1], "::1", 1);
        auto done = std::async(std::launch::async, [&] { return server->doServerHandshake(5000); });
        EXPECT_TRUE(client->doClientHandshake(5000));
        ASSERT_TRUE(done.get());
        std::vector<std::string> alerts;
        Botan::BotanSocket& closing = serverCloses ? static_cast<Botan::BotanSocket&>(*server) : *client;
        Botan::BotanSocket& hearing = serverCloses ? static_cast<Botan::BotanSocket&>(*client) : *server;
        hearing.setAlertFunc([&](std::string& text) { alerts.push_back(text); });
        closing.closeNotify();
        EXPECT_EQ(hearing.readData(buffer, sizeof buffer), 0);
        EXPECT_EQ(alerts, std::vector<std::string>{std::string(serverCloses ? "BotanClientSocket" : "BotanServerSocket") +
                                                   "::tls_alert: close_notify"});
        EXPECT_TRUE(hearing.isClosed());
        server.reset();
        client.reset();
        ::close(pair[0]);
        ::close(pair[1]);
    }
}

TEST_F(PartsTest, ssl_context_types_replace_or_keep_the_botan_context)
{
    Wexa::Sec::SSLContext context;
    auto initial = context.getSSL();
    context.setTLSType(Wexa::Sec::SSLContext::PSKClient_NULL);
    EXPECT_EQ(context.getSSL().get(), initial.get());
    EXPECT_EQ(log.count("SSLContext::setTLSType: BotanSSL doesn't support PSK-NULL-SHA256 ciphersuit!"), 1u);
    context.setTLSType(static_cast<Wexa::Sec::SSLContext::TLS_Type>(7));
    EXPECT_EQ(context.getSSL().get(), initial.get());
    EXPECT_EQ(log.count("SSLContext::setTLSType: unknown type 7"), 1u);
    context.setTLSType(Wexa::Sec::SSLContext::Server);
    auto server = context.getSSL();
    EXPECT_NE(server.get(), initial.get());
    EXPECT_EQ(server->tlsType(), Botan::BotanContext::BotanServer);
    context.setTLSType(Wexa::Sec::SSLContext::Server);
    EXPECT_NE(context.getSSL().get(), server.get());
    context.setTLSType(Wexa::Sec::SSLContext::PSKClient_AES_128_CBC);
    EXPECT_EQ(context.getSSL()->tlsType(), Botan::BotanContext::BotanClient);
    EXPECT_EQ(context.getSSL()->cipherList(), "PSK_WITH_AES_128_CBC_SHA256");
}

TEST_F(PartsTest, managers_check_their_type_and_count_their_sockets)
{
    EXPECT_THROW(Wexa::Sec::SSLClientManager(static_cast<Wexa::Sec::SSLClientManager::ClientType>(2)),
                 Poco::InvalidArgumentException);
    EXPECT_EQ(log.count("Critical: SSLManager::setClientType: unknown type 2"), 1u);
    Wexa::Sec::SSLClientManager nullClient(Wexa::Sec::SSLClientManager::PSK_CLIENT_NULL);
    EXPECT_EQ(nullClient.getContext()->getSSL()->tlsType(), Botan::BotanContext::UNDEFINED);
    EXPECT_EQ(nullClient.getContext()->getSSL()->cipherList(), "");
    EXPECT_EQ(log.count("SSLContext::setTLSType: BotanSSL doesn't support PSK-NULL-SHA256 ciphersuit!"), 1u);

    Wexa::Net::ClientConnectionManager::Ptr connections = new Wexa::Net::ClientConnectionManager;
    Wexa::Sec::SSLServerManager::Ptr manager = new Wexa::Sec::SSLServerManager(connections);
    EXPECT_EQ(manager->getCommonName(), "USAGE=WeXa Server");
    EXPECT_EQ(manager->referenceCount(), 1);
    EXPECT_EQ(manager->createServerSocket("no address", 0), nullptr);
    EXPECT_EQ(log.count("Failed to create server socket: "), 1u);
    EXPECT_EQ(manager->referenceCount(), 1);
    {
        std::unique_ptr<Wexa::Sec::SSLServerSocket> socket(manager->createServerSocket("::1", 0));
        ASSERT_TRUE(socket);
        EXPECT_TRUE(socket->secure());
        EXPECT_EQ(manager->referenceCount(), 2);
    }
    EXPECT_EQ(manager->referenceCount(), 1);
    EXPECT_THROW(Wexa::Sec::SSLServerSocket("::1", 0, 64), Poco::NotFoundException);
}

TEST_F(PartsTest, secure_factories_share_one_published_manager_until_the_last_is_gone)
{
    TlsHost host;
    Wexa::Net::HTTPServerFactory::Parameter param;
    param.name = "First";
    param.localhostOnly = true;
    auto first = std::make_unique<Wexa::Sec::SecureHttpServerFactory>(param, new EchoHandlerFactory);
    const Wexa::Sec::SSLServerManager* manager = first->sslManager().get();
    EXPECT_EQ(manager->getCommonName(), "First");
    EXPECT_EQ(manager->referenceCount(), 2);
    param.name = "Second";
    auto second = std::make_unique<Wexa::Sec::SecureHttpServerFactory>(param, new EchoHandlerFactory);
    EXPECT_EQ(second->sslManager().get(), manager);
    EXPECT_EQ(manager->getCommonName(), "First");
    second.reset();
    first.reset();
    EXPECT_TRUE(ApplicationServices::getService<Wexa::Sec::SSLServerManager::Ptr>().isNull());
}

// Two secure factories constructed on two threads at once: both may make a
// manager, only one is published, and each serves with the manager it holds.
// The one left unpublished withdraws nothing when it goes; the last one
// withdraws the published manager.
TEST_F(PartsTest, secure_factories_constructed_at_once_each_serve_and_one_manager_is_published)
{
    TlsHost host;
    for (int round = 0; round < nx::testing::rounds(10, 200); ++round) {
        SCOPED_TRACE(round);
        std::unique_ptr<Wexa::Sec::SecureHttpServerFactory> factories[2];
        EXPECT_EQ(nx::testing::at_once(2,
                                       [&](int t, std::string&) {
                                           Wexa::Net::HTTPServerFactory::Parameter param;
                                           param.name = "Concurrent" + std::to_string(t);
                                           param.localhostOnly = true;
                                           factories[t] = std::make_unique<Wexa::Sec::SecureHttpServerFactory>(
                                               param, new EchoHandlerFactory);
                                           return true;
                                       }),
                  "");
        const auto published = ApplicationServices::getService<Wexa::Sec::SSLServerManager::Ptr>();
        ASSERT_FALSE(published.isNull());
        int holders = 0;
        for (auto& factory : factories) {
            ASSERT_FALSE(factory->sslManager().isNull());
            holders += factory->sslManager().get() == published->get() ? 1 : 0;
            ASSERT_TRUE(factory->startup());
            EXPECT_NE(factory->boundPort("::1"), 0);
        }
        ASSERT_GE(holders, 1);
        // The one holding another manager (or either, when they share) goes first.
        const int first = factories[0]->sslManager().get() == published->get() ? 1 : 0;
        const Wexa::Sec::SSLServerManager* kept = factories[1 - first]->sslManager().get();
        factories[first]->shutdown();
        factories[first].reset();
        const auto still = ApplicationServices::getService<Wexa::Sec::SSLServerManager::Ptr>();
        ASSERT_FALSE(still.isNull()) << "the other factory's manager stays published";
        EXPECT_EQ(still->get(), kept);
        factories[1 - first]->shutdown();
        factories[1 - first].reset();
        EXPECT_TRUE(ApplicationServices::getService<Wexa::Sec::SSLServerManager::Ptr>().isNull());
    }
}

TEST_F(PartsTest, a_manager_still_held_by_running_servers_or_published_by_the_user_stays_published)
{
    TlsHost host;
    Wexa::Net::HTTPServerFactory::Parameter param;
    param.name = "First";
    param.localhostOnly = true;
    auto first = std::make_unique<Wexa::Sec::SecureHttpServerFactory>(param, new EchoHandlerFactory);
    const Wexa::Sec::SSLServerManager::Ptr shared = first->sslManager();
    ASSERT_TRUE(first->startup());
    // Destroyed with its servers running: they hold the manager, so it stays.
    first.reset();
    ASSERT_FALSE(ApplicationServices::getService<Wexa::Sec::SSLServerManager::Ptr>().isNull());
    param.name = "Later";
    auto later = std::make_unique<Wexa::Sec::SecureHttpServerFactory>(param, new EchoHandlerFactory);
    EXPECT_EQ(later->sslManager().get(), shared.get());
    EXPECT_EQ(shared->getCommonName(), "First");
    later.reset();
    ApplicationServices::unregisterService<Wexa::Sec::SSLServerManager::Ptr>();

    // One the user published is taken as it is and left to the user.
    Wexa::Sec::SSLServerManager::Ptr mine = new Wexa::Sec::SSLServerManager(new Wexa::Net::ClientConnectionManager);
    ASSERT_TRUE(ApplicationServices::registerService<Wexa::Sec::SSLServerManager::Ptr>(
        Poco::SharedPtr<Wexa::Sec::SSLServerManager::Ptr>(new Wexa::Sec::SSLServerManager::Ptr(mine))));
    auto user = std::make_unique<Wexa::Sec::SecureHttpServerFactory>(param, new EchoHandlerFactory);
    EXPECT_EQ(user->sslManager().get(), mine.get());
    EXPECT_EQ(mine->getCommonName(), "USAGE=WeXa Server");
    user.reset();
    const auto published = ApplicationServices::getService<Wexa::Sec::SSLServerManager::Ptr>();
    ASSERT_FALSE(published.isNull());
    EXPECT_EQ(published->get(), mine.get());
}

class Source : public Wexa::Sec::SSLEventSource {
public:
    void raise(Wexa::Sec::ConnectionStatus status)
    {
        notifyConnectionStatus(Wexa::Sec::ConnectionInfo(Poco::Net::SocketAddress("fd00::1", 443),
                                                         Poco::Net::SocketAddress("fd00::2", 50000)),
                               status);
    }
    static void forward(Source& from, Source& to) { setEventForwarding(from, to); }
    static void unforward(Source& from, Source& to) { removeEventForwarding(from, to); }
};

struct Seen {
    void onEvent(const void* sender, const Wexa::Sec::SSLEventSource::EventData& data)
    {
        senders.push_back(sender);
        statuses.push_back(data.status);
    }
    std::vector<const void*> senders;
    std::vector<Wexa::Sec::ConnectionStatus> statuses;
};

TEST_F(PartsTest, the_event_log_writes_established_and_failed_connections_only)
{
    Source source;
    source.enableEventLog();
    source.enableEventLog();
    source.raise(Wexa::Sec::CONNECTION_ESTABLISHED);
    EXPECT_EQ(log.count("Info: ----> SSL Connection established: Host: fd00::1:443, Peer: fd00::2:50000"), 2u);
    source.disableEventLog();
    for (auto status : {Wexa::Sec::CONNECTING, Wexa::Sec::INITIALIZATION_FAILED, Wexa::Sec::HANDSHAKE_STARTED,
                        Wexa::Sec::CONNECTION_CLOSED}) {
        source.raise(status);
    }
    source.raise(Wexa::Sec::AUTHENTICATION_FAILED);
    EXPECT_EQ(log.count("----> SSL"), 3u);
    EXPECT_EQ(log.count("Warning: ----> SSL Authentication failed!: Host: fd00::1:443, Peer: fd00::2:50000"), 1u);

    Source target;
    Seen seen;
    target.SSLConnectionEvent += Poco::delegate(&seen, &Seen::onEvent);
    Source::forward(source, target);
    source.raise(Wexa::Sec::HANDSHAKE_STARTED);
    Source::unforward(source, target);
    source.raise(Wexa::Sec::HANDSHAKE_STARTED);
    EXPECT_EQ(seen.statuses, std::vector<Wexa::Sec::ConnectionStatus>{Wexa::Sec::HANDSHAKE_STARTED});
    EXPECT_EQ(seen.senders, std::vector<const void*>{&target});
    target.SSLConnectionEvent -= Poco::delegate(&seen, &Seen::onEvent);
}

// Events raised on two socket threads while a third subscribes, forwards and
// unsubscribes again and again: each subscriber gets events while it is on,
// is never run on two threads at once, and runs no more once its removal
// returned (it is freed right after; ASan and TSan watch).
TEST_F(PartsTest, events_raised_on_several_threads_meet_subscribers_and_forwarding_coming_and_going)
{
    struct Counter {
        std::atomic<int> events{0};
        std::atomic<int> inside{0};
        std::atomic<bool> overlapped{false};
        void onEvent(const void*, const Wexa::Sec::SSLEventSource::EventData&)
        {
            if (inside.fetch_add(1) != 0) {
                overlapped = true;
            }
            ++events;
            inside.fetch_sub(1);
        }
    };
    Source source;
    Source target;
    std::atomic<bool> stop{false};
    struct Joined {
        std::atomic<bool>& stop;
        std::vector<std::thread> threads;
        ~Joined()
        {
            stop = true;
            for (auto& thread : threads) {
                thread.join();
            }
        }
    } raisers{stop, {}};
    for (int t = 0; t < 2; ++t) {
        raisers.threads.emplace_back([&] {
            while (!stop.load()) {
                source.raise(Wexa::Sec::HANDSHAKE_STARTED);
            }
        });
    }
    for (int round = 0; round < nx::testing::rounds(50, 1000); ++round) {
        for (const bool forwarded : {false, true}) {
            auto counter = std::make_unique<Counter>();
            Source& heard = forwarded ? target : source;
            heard.SSLConnectionEvent += Poco::delegate(counter.get(), &Counter::onEvent);
            if (forwarded) {
                Source::forward(source, target);
            }
            ASSERT_TRUE(nx::testing::eventually([&] { return counter->events.load() >= 2; }));
            if (forwarded) {
                Source::unforward(source, target);
            }
            heard.SSLConnectionEvent -= Poco::delegate(counter.get(), &Counter::onEvent);
            const int seen = counter->events.load();
            EXPECT_FALSE(counter->overlapped.load());
            EXPECT_EQ(counter->inside.load(), 0);
            EXPECT_EQ(counter->events.load(), seen);
        }
    }
}

TEST_F(PartsTest, overloads_that_would_bypass_the_session_are_refused)
{
    Wexa::Sec::SSLSocket socket;
    Poco::Net::SocketBufVec buffers;
    Poco::Buffer<char> buffer(16);
    auto* impl = socket.impl();
    EXPECT_THROW(impl->sendBytes(static_cast<const Poco::Net::SocketBufVec&>(buffers)), Poco::NotImplementedException);
    EXPECT_THROW(impl->receiveBytes(buffers), Poco::NotImplementedException);
    EXPECT_THROW(impl->receiveBytes(buffer), Poco::NotImplementedException);
    EXPECT_TRUE(impl->secure());
    // The same for the server's connection implementation.
    Poco::AutoPtr<Wexa::Sec::SSLServerSocketImpl> server = new Wexa::Sec::SSLServerSocketImpl;
    EXPECT_THROW(server->sendBytes(static_cast<const Poco::Net::SocketBufVec&>(buffers)), Poco::NotImplementedException);
    EXPECT_THROW(server->receiveBytes(buffers), Poco::NotImplementedException);
    EXPECT_THROW(server->receiveBytes(buffer), Poco::NotImplementedException);
    EXPECT_TRUE(server->secure());
}

TEST_F(PartsTest, a_client_socket_needs_a_published_manager_and_a_listening_server)
{
    Poco::Net::ServerSocket unused(Poco::Net::SocketAddress("::1", 0));
    const Poco::Net::SocketAddress closed = unused.address();
    unused.close();
    EXPECT_THROW(Wexa::Sec::SSLSocket{closed}, Poco::NotFoundException);
    Poco::SharedPtr<Wexa::Sec::SSLClientManager> manager =
        new Wexa::Sec::SSLClientManager(Wexa::Sec::SSLClientManager::PSK_CLIENT_AES_128_CBC);
    ASSERT_TRUE(ApplicationServices::registerService(manager));
    EXPECT_THROW(Wexa::Sec::SSLSocket{closed}, Poco::Net::ConnectionRefusedException);
    EXPECT_EQ(manager->createClientSocket(closed), nullptr);
    EXPECT_EQ(log.count("Failed to create client socket: "), 1u);
    EXPECT_EQ(log.count("----> SSL"), 0u);
}

} // namespace
} // namespace sfw_tls_test
