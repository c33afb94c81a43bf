// The client connection over loopback sockets against a scripted peer:
// the bytes of a request, pipelining in order, a close with requests
// queued, a body that ends at the close, connect time-outs into a full
// backlog, TLS that is required but not available, and the calls that
// must not wait on the I/O thread.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ara/rest/config/configuration_manager.h"
#include "ara/rest/error_code.h"
#include "ara/rest/exception.h"
#include "ara/rest/net/connection_manager.h"
#include "http/http_client_connection.h"
#include "ara/rest/tls/channel_factory.h"
#include "nx/testing/child_process.h"
#include "nx/testing/net.h"
#include "nx/testing/skip.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/wait.h"
#include "test/raw_peer.h"

namespace ara::rest::impl {
namespace {

using namespace std::chrono_literals;
using test::Raw_peer;

// One handler call flattened for comparison. The status stays 0 when no reply header came, and the
// code stays 0 unless the error was a NetworkException.
struct Answer {
    int status = 0;
    std::string body;
    std::string error;
    int code = 0;
};

// Answers in arrival order, with a wait for a count.
class Answers {
public:
    ResponseHandler Handler()
    {
        // The handler keeps a plain pointer to this object, so an Answers must live until the last
        // call that a connection may still make.
        return [this](ResponseWithBody result, std::exception_ptr error) {
            Answer answer;
            if (result.first) {
                answer.status = result.first->GetStatus();
            }
            answer.body = result.second;
            if (error) {
                try {
                    std::rethrow_exception(error);
                } catch (const NetworkException& e) {
                    answer.error = e.what();
                    answer.code = static_cast<int>(e.GetCode());
                } catch (const std::exception& e) {
                    answer.error = e.what();
                }
            }
            // The answer is filled in before the lock is taken, so a waiter that sees the new
            // count also sees a complete entry.
            std::lock_guard lock(m_mutex);
            m_answers.push_back(answer);
            m_changed.notify_all();
        };
    }
    // Any number of answers from count upwards satisfies the wait, so a test that has to rule out
    // extra answers checks the size itself afterwards.
    bool WaitFor(std::size_t count)
    {
        return nx::testing::wait_until(m_mutex, m_changed, [&] { return m_answers.size() >= count; });
    }
    // A copy, so the test can read it without the lock while the I/O thread may still be adding
    // answers.
    std::vector<Answer> Get()
    {
        std::lock_guard lock(m_mutex);
        return m_answers;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Answer> m_answers;
};

// Sets Host and no other field, which lets a test compare the written request byte for byte.
net::HttpRequest Get(const std::string& target, const std::string& host = "127.0.0.1")
{
    net::HttpRequest request("GET", target, "1.1", GetDefaultAllocator());
    request.SetHeader("Host", host);
    return request;
}

// The I/O context runs on a thread of its own while the test body stays on the main thread. That
// split is needed because Open blocks its caller until the I/O thread has completed the connect.
class ClientConnection : public ::testing::Test {
protected:
    void SetUp() override
    {
        Configure(10s);
        m_thread = std::thread([this] { m_io.run(); });
    }
    void TearDown() override
    {
        // A connection's end posted by the test (a connect that timed out)
        // leaves the manager on the I/O thread: it runs before the manager
        // goes, as the client's own shutdown lets it.
        auto drained = std::make_shared<std::promise<void>>();
        asio::post(m_io, [drained] { drained->set_value(); });
        EXPECT_EQ(drained->get_future().wait_for(10s), std::future_status::ready);
        m_manager.reset();
        // The manager is destroyed while the loop still runs. Then stop() makes run() return even
        // if operations are pending, so the join does not wait for them.
        m_work.reset();
        m_io.stop();
        m_thread.join();
    }
    // The configuration manager is one instance for the whole process, and the name is the same
    // each time. The full backlog test relies on a second Add under that name replacing the
    // time-out.
    static void Configure(std::chrono::seconds timeout)
    {
        config::Configuration configuration("client63b");
        configuration.SetTimeout(timeout);
        config::ConfigurationManagerType<config::Configuration>::Instance().Add(configuration);
    }
    std::shared_ptr<HttpClientConnection> Make(bool single = false)
    {
        return HttpClientConnection::Make(*m_manager, {}, single);
    }

    asio::io_context m_io;
    // Without this guard run() would return as soon as it found nothing to do, and later connects
    // would have no thread to complete them. It is declared after m_io because it takes its
    // executor.
    asio::executor_work_guard<asio::io_context::executor_type> m_work{m_io.get_executor()};
    // The null argument is the channel factory, so connections of this manager have no way to make
    // a TLS channel.
    std::unique_ptr<net::ConnectionManager> m_manager =
        std::make_unique<net::ConnectionManager>(m_io, nullptr, GetDefaultAllocator());
    std::thread m_thread;
};

// Both requests are handed over before the peer answers either one, so each response must find its
// handler by its place in the queue.
TEST_F(ClientConnection, PipelinedRequestsAreWrittenAsGivenAndAnsweredInOrder)
{
    Answers answers;  // outlives the connection, whose end may still call it
    Raw_peer peer;
    auto connection = Make();
    connection->Open("client63b", "127.0.0.1", peer.Port());
    peer.Accept();
    connection->SendRequest(Get("/a"), "", answers.Handler());
    net::HttpRequest post("POST", "/b?x=1", "1.1", GetDefaultAllocator());
    post.SetHeader("Host", "127.0.0.1");
    post.SetHeader("Content-Length", "4");
    connection->SendRequest(post, "data", answers.Handler());
    EXPECT_TRUE(connection->SupportsMultipleRequests());
    EXPECT_EQ(peer.ReadRequest(), "GET /a HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // The 4 asks for the body bytes behind the header, here "data". The expected text also shows
    // that the connection adds no fields of its own.
    EXPECT_EQ(peer.ReadRequest(4), "POST /b?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 4\r\n\r\ndata");
    // One write holds both responses. The first ends by its Content-Length after the three bytes
    // "one", and what follows must be taken as the next status line. The second ends by its
    // chunks: size 3 with "two", then the zero chunk.
    peer.Write("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\none"
               "HTTP/1.1 201 Created\r\nTransfer-Encoding: chunked\r\n\r\n3\r\ntwo\r\n0\r\n\r\n");
    ASSERT_TRUE(answers.WaitFor(2));
    const auto got = answers.Get();
    EXPECT_EQ(got[0].status, 200);
    EXPECT_EQ(got[0].body, "one");
    EXPECT_EQ(got[1].status, 201);
    EXPECT_EQ(got[1].body, "two");
    EXPECT_EQ(connection->WaitingRequests(), 0u);
}

// Counts this process's descriptors whose link under /proc/self/fd starts with "socket:", so a
// pipe or a regular file does not count. This needs Linux.
std::size_t open_sockets()
{
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        // The overload with an error code lets a descriptor that closes between the listing and
        // this call be skipped instead of throwing.
        const auto target = std::filesystem::read_symlink(entry.path(), error);
        if (!error && target.string().rfind("socket:", 0) == 0) {
            ++count;
        }
    }
    return count;
}

TEST_F(ClientConnection, AChannelFactoryThatThrowsLeavesNoSocketAndNoManagerEntry)
{
    struct Throwing : crypto::ChannelFactory {
        void OnConfigure(const config::Configuration&) override {}
        crypto::ChannelPointer OnMakeClient(const config::Binding&, const config::Binding&,
                                            std::weak_ptr<net::NetworkLayer>) const override
        {
            throw std::runtime_error("factory broke");
        }
        crypto::ChannelPointer OnMakeServer(const config::Binding&, const config::Binding&,
                                            std::weak_ptr<net::NetworkLayer>) const override
        {
            return {};
        }
    } factory;
    Raw_peer peer;
    net::ConnectionManager manager(m_io, &factory, GetDefaultAllocator());
    // Taken once the peer and the manager exist, so a later difference comes from the connection
    // under test.
    const std::size_t before = open_sockets();
    {
        // The inner block drops the test's own reference before the counts are checked, so a
        // connection that is still there would have to be held elsewhere.
        auto connection = HttpClientConnection::Make(manager, {}, false);
        try {
            connection->Open("client63b", "127.0.0.1", peer.Port());
            FAIL() << "opened";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "factory broke");
        }
        // Polled because the connection may finish closing on the I/O thread after Open has
        // already thrown.
        EXPECT_TRUE(nx::testing::eventually([&] { return !connection->IsOpen(); }));
    }
    EXPECT_EQ(manager.ConnectionCount(), 0u);
    EXPECT_TRUE(nx::testing::eventually([&] { return open_sockets() == before; })) << open_sockets() << " " << before;
}

TEST_F(ClientConnection, APeerThatClosesFailsEveryQueuedRequestOnce)
{
    Answers answers;  // outlives the connection, whose end may still call it
    Raw_peer peer;
    auto connection = Make();
    connection->Open("client63b", "127.0.0.1", peer.Port());
    peer.Accept();
    for (int i = 0; i < 3; ++i) {
        connection->SendRequest(Get("/" + std::to_string(i)), "", answers.Handler());
    }
    // The peer reads one request and answers none, so "/0", "/1" and "/2" are all still waiting
    // when the socket closes.
    peer.ReadRequest();
    peer.Drop();
    ASSERT_TRUE(answers.WaitFor(3));
    for (const auto& answer : answers.Get()) {
        EXPECT_EQ(answer.error, "Connection lost");
        EXPECT_EQ(answer.code, 1002);
    }
    // The handlers may run before the connection reports itself closed. The late request has to
    // come after that point, where it is refused by an exception and not through its handler.
    EXPECT_TRUE(nx::testing::eventually([&] { return !connection->IsOpen(); }));
    EXPECT_THROW(connection->SendRequest(Get("/late"), "", answers.Handler()), NetworkException);
}

TEST_F(ClientConnection, ABodyWithoutLengthIsReadUntilTheServerCloses)
{
    Answers answers;  // outlives the connection, whose end may still call it
    Raw_peer peer;
    auto connection = Make();
    connection->Open("client63b", "127.0.0.1", peer.Port());
    peer.Accept();
    connection->SendRequest(Get("/old"), "", answers.Handler());
    peer.ReadRequest();
    // With neither a Content-Length nor chunks, the end of the connection is the only thing that
    // marks the end of this body.
    peer.Write("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nfirst part, ");
    // Waiting here makes sure the header was parsed before more is sent. From it the connection
    // learns that no further request can follow, and the body then has to be joined from separate
    // reads.
    EXPECT_TRUE(nx::testing::eventually([&] { return !connection->SupportsMultipleRequests(); }));
    peer.Write(std::string(70000, 'z'));
    peer.Drop();
    ASSERT_TRUE(answers.WaitFor(1));
    const auto got = answers.Get();
    // The same close that gives "Connection lost" to unanswered requests is a regular end here.
    // The body is the 12 bytes of the first part plus 70000 more.
    EXPECT_EQ(got[0].error, "");
    EXPECT_EQ(got[0].body, "first part, " + std::string(70000, 'z'));
}

TEST_F(ClientConnection, AConnectIntoAFullBacklogEndsAtTheTimeOutAndOthersGoOn)
{
    Answers answers;  // outlives the connection, whose end may still call it
    // Shorter than the fixture's 10 seconds, so the elapsed time can tell which of the two was
    // applied.
    Configure(2s);
    // A listener that never accepts, its queue filled by connects of our own.
    int full = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(full, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(full, 0), 0);
    // The bind left the port at 0 for the kernel to choose. This call writes the chosen port back
    // into address, where the fillers and the stuck connect read it.
    socklen_t length = sizeof(address);
    ::getsockname(full, reinterpret_cast<sockaddr*>(&address), &length);
    std::vector<int> fillers;
    // Linux still queues a connection or so with a backlog of 0, hence several fillers. Once the
    // queue is full, further connects are neither accepted nor refused, and only a time-out ends
    // them.
    for (int i = 0; i < 4; ++i) {
        // Non-blocking, since a connect that finds no room would otherwise hold up the test
        // itself. The results do not matter.
        int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        fillers.push_back(filler);
    }

    auto stuck = Make();
    // Open blocks, so it gets a thread of its own. The lambda uses locals by reference, and the
    // future of std::async waits in its destructor, so an assertion that returns early does not
    // leave the thread with dangling references.
    auto attempt = std::async(std::launch::async, [&] {
        const auto start = std::chrono::steady_clock::now();
        try {
            stuck->Open("client63b", "127.0.0.1", ntohs(address.sin_port));
        } catch (const NetworkException& error) {
            return std::make_pair(std::string(error.what()) + " " + std::to_string(static_cast<int>(error.GetCode())),
                                  std::chrono::steady_clock::now() - start);
        }
        return std::make_pair(std::string("connected"), std::chrono::steady_clock::now() - start);
    });

    // Meanwhile another connection of the same manager works.
    Raw_peer peer;
    auto other = Make();
    other->Open("client63b", "127.0.0.1", peer.Port());
    peer.Accept();
    other->SendRequest(Get("/"), "", answers.Handler());
    peer.ReadRequest();
    peer.Write("HTTP/1.1 204 No Content\r\n\r\n");
    ASSERT_TRUE(answers.WaitFor(1));
    EXPECT_EQ(answers.Get()[0].status, 204);

    ASSERT_EQ(attempt.wait_for(30s), std::future_status::ready);
    const auto [text, took] = attempt.get();
    EXPECT_EQ(text, "Cannot connect to endpoint 127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + " 1000");
    // The lower bound leaves 100 ms of slack under the 2 second time-out. The upper one fails if
    // the fixture's 10 seconds were used instead.
    EXPECT_GE(took, 1900ms);
    EXPECT_LT(took, 10s);
    for (int filler : fillers) {
        ::close(filler);
    }
    ::close(full);
    Configure(10s);
}

TEST_F(ClientConnection, RequiredTlsWithoutAChannelFailsBeforeAnyByteIsSent)
{
    Answers answers;  // outlives the connection, whose end may still call it
    Raw_peer peer;
    auto connection = Make();
    // The last member demands TLS, which the fixture's manager cannot provide without a channel
    // factory.
    HttpClientConnection::Target target{"localhost", "127.0.0.1", peer.Port(), true};
    EXPECT_THROW(connection->Open("client63b", target), CryptoException);
    peer.Accept();
    // The peer could accept, so the TCP connect had gone through. Reading an empty string up to
    // the end shows that the socket was closed without any plain text having been sent.
    EXPECT_EQ(peer.ReadToEnd(), "");
    EXPECT_THROW(connection->SendRequest(Get("/"), "", answers.Handler()), NetworkException);
}

TEST_F(ClientConnection, RefusalsBeforeAnyTraffic)
{
    auto connection = Make();
    // Names under .invalid are reserved and never resolve, so the outcome does not depend on the
    // network the test runs in.
    EXPECT_THROW(connection->Open("client63b", "example.invalid", 80), std::system_error);
    EXPECT_THROW(connection->Open("no-such-configuration", "127.0.0.1", 80), ConfigurationException);

    // The I/O thread must complete a connect, so it cannot wait for one.
    std::promise<std::string> on_io;
    asio::post(m_io, [&] {
        // An exception that left this handler would leave run() and end the process, so each
        // outcome becomes text for the main thread. LogicException has the first clause, which
        // reports its type and not its message.
        try {
            Make()->Open("client63b", "127.0.0.1", 80);
            on_io.set_value("opened");
        } catch (const LogicException&) {
            on_io.set_value("LogicException");
        } catch (const std::exception& error) {
            on_io.set_value(error.what());
        }
    });
    auto result = on_io.get_future();
    ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(result.get(), "LogicException");
}

TEST_F(ClientConnection, ARequestLargerThanTheBufferIsAnErrorAndTheConnectionStaysUsable)
{
    Answers answers;  // outlives the connection, whose end may still call it
    Raw_peer peer;
    auto connection = Make();
    connection->Open("client63b", "127.0.0.1", peer.Port());
    peer.Accept();
    // The body alone is as long as the largest buffer, so with the request line and Host in front
    // of it the request cannot fit.
    const std::string huge(m_manager->GetMaxBufferSize(), 'h');
    EXPECT_THROW(connection->SendRequest(Get("/big"), huge, answers.Handler()), NetworkException);
    // A refused request must not stay queued, or the answer to "/small" would go to the handler of
    // "/big".
    EXPECT_EQ(connection->WaitingRequests(), 0u);
    connection->SendRequest(Get("/small"), "", answers.Handler());
    // The first bytes the peer sees belong to "/small", so nothing of the refused request was
    // written.
    EXPECT_EQ(peer.ReadRequest(), "GET /small HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    peer.Write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    ASSERT_TRUE(answers.WaitFor(1));
    // One answer in total: the refused request reported its failure by the exception alone,
    // without a call to its handler.
    EXPECT_EQ(answers.Get().size(), 1u);
    EXPECT_EQ(answers.Get()[0].status, 200);
}

TEST_F(ClientConnection, ASingleResponseConnectionStopsReadingAfterItsAnswer)
{
    Answers answers;  // outlives the connection, whose end may still call it
    Raw_peer peer;
    auto connection = Make(true);
    EXPECT_FALSE(connection->SupportsMultipleRequests());
    connection->Open("client63b", "127.0.0.1", peer.Port());
    peer.Accept();
    connection->SendRequest(Get("/ws"), "", answers.Handler());
    peer.ReadRequest();
    // The four bytes behind the blank line already belong to the upgraded protocol. Parsed as a
    // second response they would be an error, so the connection has to stop at the end of the
    // header and stay open.
    peer.Write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n\x81\x02hi");
    ASSERT_TRUE(answers.WaitFor(1));
    EXPECT_EQ(answers.Get()[0].status, 101);
    EXPECT_TRUE(connection->IsOpen());
}

bool run(const std::vector<std::string>& arguments)
{
    nx::testing::Child_process child(arguments);
    return child.wait_for_exit() && child.exited_with(0);
}

// openssl s_server with a certificate for localhost from a test CA; its
// -www page ends at the close, so the body is read to the end.
TEST(ClientConnectionTls, TheServerNameIsCheckedAgainstTheTargetHostNotItsAddress)
{
    const std::string openssl = nx::testing::find_program("openssl");
    if (openssl.empty()) {
        NX_SKIP_MISSING("openssl");
    }
    nx::testing::Temp_dir dir("client63b_tls_");
    const std::string d = dir.path() + "/";
    // The CA directory holds just the certificate, because its path is what the binding receives.
    // The keys and the server's files stay outside it.
    ASSERT_EQ(::mkdir((d + "ca").c_str(), 0700), 0);
    ASSERT_TRUE(run({openssl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                     "-keyout", d + "ca.key", "-subj", "/CN=Test CA", "-days", "2", "-out", d + "ca/ca.pem"}));
    ASSERT_TRUE(run({openssl, "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                     d + "server.key", "-subj", "/CN=localhost", "-out", d + "server.csr"}));
    nx::testing::write_file(d + "ext", "subjectAltName=DNS:localhost\n");
    ASSERT_TRUE(run({openssl, "x509", "-req", "-in", d + "server.csr", "-CA", d + "ca/ca.pem", "-CAkey", d + "ca.key",
                     "-CAcreateserial", "-days", "2", "-extfile", d + "ext", "-out", d + "server.pem"}));
    const std::uint16_t port = nx::testing::free_tcp_port();
    nx::testing::Child_process server({openssl, "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert",
                                       d + "server.pem", "-key", d + "server.key", "-www"});
    // The server prints this once it is listening. Connecting earlier could be refused.
    ASSERT_TRUE(server.wait_for_output("ACCEPT")) << server.errors();

    // Stops and joins the thread however the test is left, since destroying a joinable thread ends
    // the process. The thread is the last member, so the context and the guard exist before it
    // runs.
    struct Loop {
        asio::io_context io;
        asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
        std::thread thread{[this] { io.run(); }};
        ~Loop()
        {
            work.reset();
            io.stop();
            thread.join();
        }
    } loop;
    auto& io = loop.io;
    // The manager keeps a pointer to the factory, so the factory is declared outside the block in
    // which the manager lives.
    tls::ChannelFactory factory;
    {
        config::Configuration configuration("client63b_tls");
        configuration.SetTimeout(10s);
        config::Binding binding("localhost", port);
        binding.SetCryptoPolicy(config::CryptoPolicy::kMandatory);
        binding.SetCACertificatePath(d + "ca");
        configuration.SetBindings(std::vector<config::Binding>{binding});
        config::ConfigurationManagerType<config::Configuration>::Instance().Add(configuration);
        auto manager = std::make_unique<net::ConnectionManager>(io, &factory, GetDefaultAllocator());
        manager->Configure(configuration);

        // Both rounds connect to the same address and port. Only the target's host name differs,
        // so the name alone decides the result.
        for (const std::string name : {"localhost", "wrong.example"}) {
            SCOPED_TRACE(name);
            Answers answers;
            auto connection = HttpClientConnection::Make(*manager, {}, false);
            connection->Open("client63b_tls", HttpClientConnection::Target{name, "127.0.0.1", port, true});
            Answer answer;
            try {
                connection->SendRequest(Get("/", name), "", answers.Handler());
                EXPECT_TRUE(answers.WaitFor(1));
                // A wait that timed out does not stop the test, so at() is used: it throws on an
                // empty list where an index would read past the end.
                answer = answers.Get().at(0);
            } catch (const NetworkException& error) {
                // The handshake may fail before the request is written.
                answer.error = error.what();
            } catch (const CryptoException& error) {
                // Or close the channel while the request is being encrypted.
                answer.error = error.what();
            }
            if (name == "localhost") {
                EXPECT_EQ(answer.error, "");
                EXPECT_EQ(answer.status, 200);
                EXPECT_NE(answer.body.find("s_server"), std::string::npos) << answer.body;
            } else {
                // How the failure shows depends on timing: through the handler or from
                // SendRequest. Any error text will do, but a status of 0 is required, as no
                // response may get through.
                EXPECT_NE(answer.error, "");
                EXPECT_EQ(answer.status, 0);
            }
        }
        // Destroyed while the loop is still running and before the factory it points to.
        manager.reset();
    }
}

} // namespace
} // namespace ara::rest::impl
