// The client websocket: the upgrade request it writes, the answer checks
// (a table), and a python3 websockets server as peer for deflate, masked
// messages over 1 KiB, a fresh key per handshake, a dropped connection and
// sends that must not wait on the I/O thread.

#include <gtest/gtest.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <chrono>
#include <condition_variable>
#include <future>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ara/rest/config/configuration_manager.h"
#include "ara/rest/exception.h"
#include "ara/rest/net/http_header.h"
#include "http/client_websocket.h"
#include "nx/testing/child_process.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/text.h"
#include "nx/testing/wait.h"
#include "test_rounds.h"

namespace ara::rest::impl {
namespace {

using namespace std::chrono_literals;

// The script that plays the server. Peer() runs it with python3, and the macro holding its path
// comes from outside this code.
const std::string kPeer = std::string(NX_WS_EVENT_PEER);

Uri uri_of(const std::string& text)
{
    Uri uri;
    uri.SetUri(text);
    return uri;
}

// Records what the websocket's callbacks report, as plain strings that tests compare. Callbacks
// arrive on the I/O thread as well as on the thread that calls the websocket, so every access
// takes m_mutex.
class Events {
public:
    void Add(std::string event)
    {
        std::lock_guard lock(m_mutex);
        m_events.push_back(std::move(event));
        m_changed.notify_all();
    }
    // Searches the whole record, not just what comes after the call: an event added earlier
    // satisfies it at once. A test that waits for the same text a second time has to Clear first.
    bool WaitFor(const std::string& event)
    {
        return nx::testing::wait_until(m_mutex, m_changed, [&] {
            return std::find(m_events.begin(), m_events.end(), event) != m_events.end();
        });
    }
    void Clear()
    {
        std::lock_guard lock(m_mutex);
        m_events.clear();
    }
    std::size_t Count(const std::string& event)
    {
        std::lock_guard lock(m_mutex);
        return static_cast<std::size_t>(std::count(m_events.begin(), m_events.end(), event));
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_events;
};

// Gives each test an io_context run by one thread, so network callbacks all run on m_thread while
// the test body sends from its own. The work guard keeps run() from returning while nothing is
// pending.
class Websockets : public ::testing::Test {
protected:
    void SetUp() override
    {
        config::Configuration configuration("ws63b");
        // This is the longest a Send may hold up a test while it waits for the opening handshake.
        configuration.SetTimeout(10s);
        config::ConfigurationManagerType<config::Configuration>::Instance().Add(configuration);
        m_configuration = configuration;
        m_thread = std::thread([this] { m_io.run(); });
    }
    // The order matters. The manager goes while the I/O thread still runs, then the guard, then
    // stop() ends run() even with handlers pending. The join comes last and can't be left out, as
    // destroying a joinable std::thread terminates the process. A test's websocket handles are
    // locals of its body, so they are released before the manager they refer to.
    void TearDown() override
    {
        m_manager.reset();
        m_work.reset();
        m_io.stop();
        m_thread.join();
    }
    // Only builds and configures the object; nothing connects until the first Send, which is why
    // tests may pass a URI that nobody listens on. The callbacks write "message <text>", "closed"
    // or "error <value>" and capture the fixture, which outlives the test body.
    std::shared_ptr<ClientWebsocket> Make(const std::string& uri)
    {
        auto websocket = MakeSharedPointer<ClientWebsocket>(
            uri_of(uri), [this](const std::string& text) { m_events.Add("message " + text); },
            [this] { m_events.Add("closed"); },
            [this](std::error_code error) { m_events.Add("error " + std::to_string(error.value())); }, *m_manager);
        websocket->Configure(m_configuration);
        return websocket;
    }
    // The python3 peer and its port.
    std::pair<std::unique_ptr<nx::testing::Child_process>, std::string> Peer()
    {
        auto peer = std::make_unique<nx::testing::Child_process>(
            std::vector<std::string>{"/usr/bin/python3", kPeer, m_dir.file("port")});
        // The peer gets the path of the port file as its argument, so the file's appearance is the
        // sign that there is a port to read. On failure the message shows what the peer wrote to
        // its error stream.
        EXPECT_TRUE(nx::testing::eventually([&] { return nx::testing::exists(m_dir.file("port")); }))
            << peer->errors();
        return {std::move(peer), nx::testing::read_file(m_dir.file("port"))};
    }

    nx::testing::Temp_dir m_dir{"ws63b_"};
    config::Configuration m_configuration{"ws63b"};
    Events m_events;
    asio::io_context m_io;
    asio::executor_work_guard<asio::io_context::executor_type> m_work{m_io.get_executor()};
    // Held by pointer so that TearDown can destroy it ahead of the other members, while m_thread
    // is still running.
    std::unique_ptr<net::ConnectionManager> m_manager =
        std::make_unique<net::ConnectionManager>(m_io, nullptr, GetDefaultAllocator());
    std::thread m_thread;
};

TEST_F(Websockets, TheUpgradeRequestIsOriginFormWithTheHostAndTheDeflateOffer)
{
    auto websocket = Make("ws://[::1]:8080/events/a?x=1");
    // Building the request needs no connection, so a dummy key serves and can be found again word
    // for word in the fields.
    const auto request =
        websocket->CreateUpgradeRequest(uri_of("ws://[::1]:8080/events/a?x=1"), "k", config::CompressionMode::kDeflate);
    EXPECT_EQ(request.GetMethod(), "GET");
    EXPECT_EQ(request.GetUri(), "/events/a?x=1");
    std::string fields;
    for (const auto& header : request) {
        fields += header.GetName() + ": " + header.GetValue() + "\n";
    }
    // One string pins both the values and the order of the fields. The comparison stops before
    // User-Agent, whose value this test leaves open; the extension field is looked up by name
    // instead.
    EXPECT_EQ(fields.substr(0, fields.find("User-Agent")),
              "Host: [::1]:8080\nUpgrade: websocket\nConnection: upgrade\nSec-WebSocket-Key: k\n"
              "Sec-WebSocket-Version: 13\n");
    EXPECT_EQ(request.GetHeader("Sec-WebSocket-Extensions").GetValue(), "permessage-deflate; client_max_window_bits");
    // Only the deflate mode offers the extension. This URI also has no path, which must become
    // "/", and its port 80 must stay in Host although it is the default for ws.
    const auto gzip_only =
        websocket->CreateUpgradeRequest(uri_of("ws://10.0.0.1:80"), "k", config::CompressionMode::kGzip);
    EXPECT_EQ(gzip_only.GetUri(), "/");
    EXPECT_EQ(gzip_only.GetHeader("Host").GetValue(), "10.0.0.1:80");
    EXPECT_FALSE(gzip_only.HasHeader("Sec-WebSocket-Extensions"));
    // Keys are 16 random bytes in base64, and the accept value is RFC 6455's.
    EXPECT_EQ(ClientWebsocket::GenerateWebsocketKey().size(), 24u);
    EXPECT_NE(ClientWebsocket::GenerateWebsocketKey(), ClientWebsocket::GenerateWebsocketKey());
    EXPECT_EQ(ClientWebsocket::MakeWebsocketAcceptValue("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST_F(Websockets, AnswerChecks)
{
    const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
    const std::string accept = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";
    // An empty error means that the answer must be accepted.
    struct Case {
        int status;
        std::vector<std::pair<std::string, std::string>> fields;
        std::string error;
    };
    const std::string prefix = "Failed to upgrade to websocket connection, ";
    // The rows also pin the order of the checks: status, Upgrade, Connection, accept value,
    // compression. The 200 row has no fields at all and still reports the status, and the "h2c"
    // row lacks Connection but reports Upgrade. Upgrade and Connection values match in any letter
    // case, yet "keep-alive, Upgrade" is refused. The accept value is case-sensitive: a capital
    // first S fails. A server window of 8 bits is refused, while 9 for the server with 15 for the
    // client passes.
    const std::vector<Case> cases = {
        {101, {{"Upgrade", "WebSocket"}, {"Connection", "UPGRADE"}, {"Sec-WebSocket-Accept", accept}}, ""},
        {200, {}, prefix + "response status code: 200, OK"},
        {101, {{"Connection", "Upgrade"}}, prefix + "missing Upgrade header"},
        {101, {{"Upgrade", "h2c"}}, prefix + "Invalid Upgrade header"},
        {101, {{"Upgrade", "websocket"}}, prefix + "missing Connection header"},
        {101, {{"Upgrade", "websocket"}, {"Connection", "keep-alive, Upgrade"}}, prefix + "invalid Connection header"},
        {101, {{"Upgrade", "websocket"}, {"Connection", "Upgrade"}}, prefix + "missing Sec-WebSocket-Accept header"},
        {101,
         {{"Upgrade", "websocket"}, {"Connection", "Upgrade"}, {"Sec-WebSocket-Accept", "S3pPLMBiTxaQ9kYGzzhZRbK+xOo="}},
         prefix + "invalid Sec-WebSocket-Accept header"},
        {101,
         {{"Upgrade", "websocket"},
          {"Connection", "Upgrade"},
          {"Sec-WebSocket-Accept", accept},
          {"Sec-WebSocket-Extensions", "permessage-deflate; server_max_window_bits=8"}},
         "Got invalid websocket compression properties from server"},
        {101,
         {{"Upgrade", "websocket"},
          {"Connection", "Upgrade"},
          {"Sec-WebSocket-Accept", accept},
          {"Sec-WebSocket-Extensions", "permessage-deflate; server_max_window_bits=9; client_max_window_bits=15"}},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        // A fresh object per row, because the negotiated properties stay in the object and would
        // carry over into the next row.
        auto websocket = Make("ws://127.0.0.1:1/");
        // The reason phrase matters for the 200 row, whose expected text ends in "200, OK".
        net::HttpResponse response("1.1", static_cast<std::uint16_t>(c.status), c.status == 101 ? "Switching" : "OK",
                                   GetDefaultAllocator());
        for (const auto& [name, value] : c.fields) {
            response.SetHeader(name, value);
        }
        std::string error;
        try {
            websocket->ThrowIfInvalidResponse(response, key);
        } catch (const NetworkException& e) {
            error = e.what();
            EXPECT_EQ(static_cast<int>(e.GetCode()), 1004);
        }
        EXPECT_EQ(error, c.error);
        // A refused answer is reported twice over, by the exception and by the error handler. The
        // handler has run by the time the exception arrives, so the count needs no wait.
        EXPECT_EQ(m_events.Count("error 1004"), c.error.empty() ? 0u : 1u);
        m_events.Clear();
    }
}

TEST_F(Websockets, WithThePythonPeerDeflateLargeMessagesAndAFreshKeyAfterADrop)
{
    auto [peer, port] = Peer();
    auto websocket = Make("ws://127.0.0.1:" + port + "/events?x=1");
    const std::string big(3000, 'q');
    websocket->Send(big);
    // The whole text is compared, so a message cut short or inflated wrongly doesn't match.
    ASSERT_TRUE(m_events.WaitFor("message echo:" + big)) << peer->errors();
    EXPECT_TRUE(websocket->GetProperties().deflate);
    // Saved now, because the handshake after the drop replaces it.
    const std::string first_key = websocket->GetWebsocketKey();
    const auto first = peer->read_until("\n");
    // The peer prints one line per handshake: request target, key, extension offer and Host, as it
    // received them.
    EXPECT_EQ(first, "handshake /events?x=1 | " + first_key + " | permessage-deflate; client_max_window_bits | 127.0.0.1:" +
                         port + "\n");

    // The peer answers this text by dropping the connection, which must reach the close handler
    // although nobody here called Close.
    websocket->Send("drop");
    ASSERT_TRUE(m_events.WaitFor("closed"));
    // Polled, so the test doesn't depend on whether the report or the closed state comes first.
    EXPECT_TRUE(nx::testing::eventually([&] { return websocket->IsClosed(); }));
    websocket->Send("again");
    ASSERT_TRUE(m_events.WaitFor("message echo:again"));
    EXPECT_NE(websocket->GetWebsocketKey(), first_key);
    EXPECT_TRUE(peer->wait_for_output("| " + websocket->GetWebsocketKey() + " |"));

    websocket->Close();
    EXPECT_TRUE(websocket->IsClosed());
    // One report for the dropped connection and one for the Close above, which is counted without
    // waiting.
    EXPECT_EQ(m_events.Count("closed"), 2u);
}

TEST_F(Websockets, FailuresToConnectAreOneExceptionAndNeverAWaitOnTheIoThread)
{
    // This URI names neither host nor port, so opening fails without a peer. The exception is then
    // the only report: the error handler stays silent.
    auto portless = Make("/events");
    try {
        portless->Send("x");
        FAIL() << "sent";
    } catch (const NetworkException& error) {
        EXPECT_STREQ(error.what(), "Could not connect, Websocket is closed");
        EXPECT_EQ(static_cast<int>(error.GetCode()), 1004);
    }
    EXPECT_EQ(m_events.Count("error 1004"), 0u);

    auto [peer, port] = Peer();
    auto websocket = Make("ws://127.0.0.1:" + port + "/");
    std::promise<std::string> on_io;
    // m_thread alone runs this io_context. A handshake awaited here would wait for handlers that
    // only this thread can run.
    asio::post(m_io, [&] {
        // The outcome travels through the promise; an exception leaving this handler would leave
        // run() and end the process.
        try {
            websocket->Send("from the I/O thread");
            on_io.set_value("sent");
        } catch (const std::exception& error) {
            on_io.set_value(error.what());
        }
    });
    auto result = on_io.get_future();
    // Asserted, because get() would block for good on a result that never comes. The lambda refers
    // to locals of this test, which is another reason to wait for it.
    ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(result.get(), "Could not connect, Websocket is closed");
    // The same object connects from another thread.
    websocket->Send("later");
    EXPECT_TRUE(m_events.WaitFor("message echo:later"));
}

// A close is one close frame and one report per connection, whoever asks
// for it how often; an object that never connected reports its close once
// when asked and not at all when it is only destroyed.
TEST_F(Websockets, CloseSendsOneFrameAndReportsOncePerConnection)
{
    nx::testing::Log_capture log;
    const std::string no_frame = "Cannot send close frame, connection doesn't exist";
    const std::string no_connection = "Cannot close Websocket connection, connection doesn't exist";
    // Destroyed without ever connecting, so nothing may be reported.
    Make("ws://127.0.0.1:1/").reset();
    EXPECT_EQ(m_events.Count("closed"), 0u);
    auto never = Make("ws://127.0.0.1:1/");
    never->Close();
    // An object without a connection is at generation 0, while the last reported generation starts
    // at UINT64_MAX. The two differ, so this first Close still counts as unreported.
    EXPECT_EQ(m_events.Count("closed"), 1u);
    EXPECT_EQ(log.count(no_frame), 1u);
    EXPECT_EQ(log.count(no_connection), 1u);
    never.reset();
    EXPECT_EQ(m_events.Count("closed"), 1u);
    m_events.Clear();

    auto [peer, port] = Peer();
    auto websocket = Make("ws://127.0.0.1:" + port + "/");
    websocket->Send("hi");
    ASSERT_TRUE(m_events.WaitFor("message echo:hi")) << peer->errors();
    websocket->Close();
    // The second Close finds the frame already sent and the connection gone. It only logs:
    // no_connection goes from 1, left by the object above, to 2.
    websocket->Close();
    EXPECT_TRUE(peer->wait_for_output("client close 1000\n")) << peer->errors();
    EXPECT_EQ(log.count("Close frame already sent"), 1u);
    EXPECT_EQ(log.count(no_connection), 2u);
    // Two Close calls and the peer's answer to the close frame together make one report.
    EXPECT_EQ(m_events.Count("closed"), 1u);
}

// Four threads send at once on an object without a connection: on a fresh
// object and again after the peer dropped the connection. They queue
// behind one opening handshake, so the peer sees one handshake per
// connection and every message arrives.
TEST_F(Websockets, FirstSendsOnFourThreadsOpenOneConnection)
{
    auto [peer, port] = Peer();
    // Counts over everything the peer has printed since it started, so the number grows across
    // rounds and is compared with a running total.
    const auto handshakes = [&peer = peer] {
        const std::string out = peer->output();
        std::size_t count = 0;
        for (auto at = out.find("handshake "); at != std::string::npos; at = out.find("handshake ", at + 1)) {
            ++count;
        }
        return count;
    };
    std::size_t opened = 0;
    const int rounds = nx::testing::rounds(3, 30);
    for (int round = 0; round < rounds; ++round) {
        auto websocket = Make("ws://127.0.0.1:" + port + "/");
        // Both passes use the same object: the first has never connected, the second holds a
        // websocket that is closed.
        for (const bool after_drop : {false, true}) {
            SCOPED_TRACE("round " + std::to_string(round) + (after_drop ? " after a drop" : " fresh"));
            if (after_drop) {
                // Without this, the "closed" left by the previous round's Close would end the wait
                // below before the drop has happened.
                m_events.Clear();
                websocket->Send("drop");
                ASSERT_TRUE(m_events.WaitFor("closed"));
                // A sender let loose earlier could still find the old websocket open and lose its
                // message with it.
                ASSERT_TRUE(nx::testing::eventually([&] { return websocket->IsClosed(); }));
            }
            // Holds the four threads until all have arrived, so that their sends really compete
            // for the missing connection.
            std::latch start(4);
            {
                // The threads join at the end of this block, so every Send has returned before the
                // checks begin.
                std::vector<std::jthread> senders;
                for (int s = 0; s < 4; ++s) {
                    senders.emplace_back([&, s] {
                        start.arrive_and_wait();
                        // Each text is unique, for instance "r2s3d" for round 2, sender 3, after a
                        // drop, so an echo from another pass can't satisfy the check.
                        websocket->Send("r" + std::to_string(round) + "s" + std::to_string(s) + (after_drop ? "d" : ""));
                    });
                }
            }
            // One more connection per pass, whatever the number of senders: 1 and 2 in round 0, 3
            // and 4 in round 1.
            ++opened;
            for (int s = 0; s < 4; ++s) {
                EXPECT_TRUE(m_events.WaitFor("message echo:r" + std::to_string(round) + "s" + std::to_string(s) +
                                             (after_drop ? "d" : "")));
            }
            // The peer's lines reach this process on a pipe, after its echoes.
            EXPECT_TRUE(nx::testing::eventually([&] { return handshakes() >= opened; }));
            // The wait above accepts more than expected; this catches a sender that opened a
            // connection of its own.
            EXPECT_EQ(handshakes(), opened);
        }
        websocket->Close();
    }
}

} // namespace
} // namespace ara::rest::impl
