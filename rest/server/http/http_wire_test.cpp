// The connection, endpoint and request handler over real loopback sockets:
// raw bytes for the framing rules, /usr/bin/python3 (http.client, the
// websockets module) where an outside client helps.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "ara/rest/ogm/copy.h"
#include "ara/rest/ogm/field.h"
#include "ara/rest/ogm/object.h"
#include "ara/rest/ogm/scalars.h"
#include "nx/testing/child_process.h"
#include "nx/testing/fresh_process.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/wait.h"
#include "test/test_server.h"

namespace ara::rest::impl {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using test::Raw_client;
using test::Test_server;

const std::string kPeer = std::string(NX_HTTP_PEER);

// Answers "got:" and the body it received.
void echo(const ServerRequest& request, ServerReply& reply)
{
    reply.Send("got:" + request.GetBinary().get());
}

config::Configuration keep_alive_configuration()
{
    config::Configuration configuration = test::test_configuration();
    configuration.SetKeepAlive(true);
    return configuration;
}

std::string peer_output(const std::vector<std::string>& arguments)
{
    std::vector<std::string> command{"/usr/bin/python3", kPeer};
    command.insert(command.end(), arguments.begin(), arguments.end());
    nx::testing::Child_process peer(command);
    EXPECT_TRUE(peer.wait_for_exit(60s));
    EXPECT_TRUE(peer.exited_with(0)) << peer.errors();
    return peer.output();
}

TEST(HttpWire, ambiguous_framing_is_refused_with_400_and_an_orderly_close)
{
    Test_server server(keep_alive_configuration(), echo);
    const std::string post = "POST / HTTP/1.1\r\nHost: h\r\n";
    const struct {
        std::string head;
        const char* status;
    } cases[] = {
        {post + "Transfer-Encoding: gzip\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {post + "Transfer-Encoding: identity\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {post + "Transfer-Encoding: gzip, chunked\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {post + "Transfer-Encoding: chunked\r\nContent-Length: 4\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {post + "Content-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {post + "Content-Length: 4\r\nContent-Length: 4\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {post + "Content-Length: 4, 4\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {post + "Content-Length: +4\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {post + "Content-Length: -1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {post + "Content-Length: 4x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {post + "Content-Length: 0x4\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {post + "Content-Length: abc\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {post + "Content-Length: 1048577\r\n\r\n", "HTTP/1.1 413 Payload too large"},
        {post + "Content-Length: 99999999999999999999999\r\n\r\n", "HTTP/1.1 413 Payload too large"},
        {"GET / HTTP/2.0\r\nHost: h\r\n\r\n", "HTTP/1.1 505 HTTP Version Not Supported"},
        {"GET /" + std::string(3000, 'a') + " HTTP/1.1\r\n\r\n", "HTTP/1.1 414 URI Too Long"},
        {"GET / HTTP/1.1\r\nX: " + std::string(5000, 'v') + "\r\n\r\n", "HTTP/1.1 431 Request Header Fields Too Large"},
        {"GET / HTTP/1.1\r\nbad header\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        // One Host a request has, in whatever spelling.
        {"GET / HTTP/1.1\r\nHost: h\r\nhOST: h\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        // Bytes that would split a field on the way out never reach a request.
        {"GET / HTTP/1.1\r\nHost: h\r\nX: a\0b\r\n\r\n"s, "HTTP/1.1 400 Bad Request"},
        {"GET / HTTP/1.1\r\nHost: h\r\nX: a\nb\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET / HTTP/1.1\r\nHost: h\r\nX: a\rb\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET / HTTP/1.1\r\nHost: h\r\nX\0Y: v\r\n\r\n"s, "HTTP/1.1 400 Bad Request"},
        {"GET / HTTP/1.1\r\nHost: h\r\n: v\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {post + "Expect: something-else\r\nContent-Length: 1\r\n\r\n", "HTTP/1.1 417 Expectation Failed"},
    };
    for (const auto& c : cases) {
        Raw_client client(server.port());
        // A smuggled request behind the refused one must never be served.
        ASSERT_TRUE(client.send(c.head + "0\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: h\r\n\r\n"));
        const auto reply = client.read_reply();
        EXPECT_EQ(reply.status_line, c.status) << c.head.substr(0, 120);
        EXPECT_EQ(reply.field("Connection"), "close");
        EXPECT_EQ(client.ending(), "end") << c.head.substr(0, 120);
    }
    EXPECT_EQ(server.handled.load(), 0);
}

TEST(HttpWire, accepted_framings_and_pipelining_after_a_chunked_body)
{
    Test_server server(keep_alive_configuration(), echo);
    Raw_client client(server.port());
    ASSERT_TRUE(client.send("POST /a HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: Chunked\r\n\r\n"
                            "5\r\nhello\r\n3;ext=1\r\n wo\r\n0\r\nTrailer: x\r\n\r\n"
                            "GET /b HTTP/1.1\r\nHost: h\r\n\r\n"
                            "POST /c HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nxyz"
                            "GET /d HTTP/1.1\r\nHost: h\r\nConnection: keep-alive, close\r\n\r\n"));
    const char* bodies[] = {"got:hello wo", "got:", "got:xyz", "got:"};
    for (const char* body : bodies) {
        const auto reply = client.read_reply();
        EXPECT_EQ(reply.status_line, "HTTP/1.1 200 OK") << body;
        EXPECT_EQ(reply.body, body);
    }
    EXPECT_EQ(client.ending(), "end");
    EXPECT_EQ(server.handled.load(), 4);
}

// The socket is drained when the first request is read; the next arrives
// while its handler still runs, and the connection then waits for bytes that
// are already there.
TEST(HttpWire, a_request_sent_while_the_one_before_is_handled_is_answered)
{
    std::atomic<bool> handling{false};
    std::atomic<bool> go_on{false};
    Test_server server(keep_alive_configuration(), [&](const ServerRequest& request, ServerReply& reply) {
        if (request.GetHeader().GetUri().ToString(false) == "/hold") {
            handling = true;
            // Bounded: a test that failed before sending leaves no server stuck.
            (void)nx::testing::eventually([&] { return go_on.load(); });
        }
        reply.Send(std::string("done"));
    });
    Raw_client client(server.port());
    ASSERT_TRUE(client.send("GET /hold HTTP/1.1\r\nHost: h\r\n\r\n"));
    ASSERT_TRUE(nx::testing::eventually([&] { return handling.load(); }));
    const bool sent = client.send("GET /next HTTP/1.1\r\nHost: h\r\n\r\n");
    go_on = true;
    ASSERT_TRUE(sent);
    for (int i = 0; i < 2; ++i) {
        const auto reply = client.read_reply();
        EXPECT_EQ(reply.status_line, "HTTP/1.1 200 OK");
        EXPECT_EQ(reply.body, "done");
    }
    EXPECT_EQ(server.handled.load(), 2);
}

// While a reply waits in the outbox, the next request is not read on: it is
// taken up, where it was cut, once the client has read what came before.
TEST(HttpWire, a_request_behind_a_reply_the_client_has_not_read_is_answered_after_it)
{
    const std::string large(1048576, 'm');
    Test_server server(
        keep_alive_configuration(),
        [&large](const ServerRequest& request, ServerReply& reply) {
            reply.Send(request.GetHeader().GetUri().ToString(false) == "/large" ? large : std::string("small"));
        },
        nullptr, 4096);
    Raw_client client(server.port(), 4096);
    ASSERT_TRUE(client.send("GET /large HTTP/1.1\r\nHost: h\r\n\r\nGET /small HTTP/1.1\r\nHo"));
    ASSERT_TRUE(nx::testing::eventually([&] { return server.handled.load() == 1; }));
    ASSERT_TRUE(client.send("st: h\r\n\r\n"));
    const auto first = client.read_reply();
    EXPECT_EQ(first.status_line, "HTTP/1.1 200 OK");
    EXPECT_EQ(first.body.size(), large.size());
    const auto second = client.read_reply();
    EXPECT_EQ(second.status_line, "HTTP/1.1 200 OK");
    EXPECT_EQ(second.body, "small");
    EXPECT_EQ(server.handled.load(), 2);
}

// A connection's JSON replies are written into one kept text: each carries
// its own object alone, also after one longer than the text keeps.
TEST(HttpWire, json_replies_on_one_connection_each_carry_only_their_own_text)
{
    const auto text_of = [](const std::string& path) {
        return path == "/long" ? std::string(6000, 'x') : path == "/mid" ? std::string(40, 'm') : std::string("s");
    };
    Test_server server(keep_alive_configuration(), [&text_of](const ServerRequest& request, ServerReply& reply) {
        const std::string text = text_of(request.GetHeader().GetUri().ToString(false));
        auto object = MakePointer<ogm::Object>(GetDefaultAllocator());
        object->Append(MakePointer<ogm::Field>(GetDefaultAllocator(), "text",
                                               MakePointer<ogm::String>(GetDefaultAllocator(), text)));
        reply.Send(std::move(object));
    });
    Raw_client client(server.port());
    for (const std::string path : {"/mid", "/short", "/long", "/short", "/mid"}) {
        ASSERT_TRUE(client.send("GET " + path + " HTTP/1.1\r\nHost: h\r\n\r\n"));
        const auto reply = client.read_reply();
        EXPECT_EQ(reply.status_line, "HTTP/1.1 200 OK") << path;
        EXPECT_EQ(reply.body, R"({"text":")" + text_of(path) + R"("})") << path;
    }
}

TEST(HttpWire, keep_alive_ends_after_its_maximum_and_is_off_by_default)
{
    config::Configuration limited = keep_alive_configuration();
    limited.SetKeepAliveMax(3);
    Test_server server(limited, echo);
    const std::string output = peer_output({std::to_string(server.port()), "keepalive", "3"});
    EXPECT_EQ(output, "status=200 connection=<absent> body=got:\n"
                      "status=200 connection=<absent> body=got:\n"
                      "status=200 connection=close body=got:\n");

    Test_server plain(test::test_configuration(), echo);
    Raw_client client(plain.port());
    ASSERT_TRUE(client.send("GET / HTTP/1.1\r\nHost: h\r\n\r\nGET /never HTTP/1.1\r\nHost: h\r\n\r\n"));
    EXPECT_EQ(client.read_reply().field("Connection"), "close");
    EXPECT_EQ(client.ending(), "end");
    EXPECT_EQ(plain.handled.load(), 1);

    Raw_client old(plain.port());
    ASSERT_TRUE(old.send("GET / HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(old.read_reply().status_line, "HTTP/1.1 200 OK");
    EXPECT_EQ(old.ending(), "end");

    Raw_client kept(server.port());
    ASSERT_TRUE(kept.send("GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\nGET / HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(kept.read_reply().field("Connection"), "keep-alive");
    EXPECT_EQ(kept.read_reply().field("Connection"), "close");
    EXPECT_EQ(kept.ending(), "end");
}

TEST(HttpWire, chunked_and_gzip_uploads_from_http_client)
{
    Test_server server(keep_alive_configuration(), [](const ServerRequest& request, ServerReply& reply) {
        const std::string body = request.GetBinary().get();
        reply.Send("got:" + body.substr(0, 10) + " size=" + std::to_string(body.size()));
    });
    EXPECT_EQ(peer_output({std::to_string(server.port()), "upload"}),
              "status=200 body=got:abcdefghhh size=3007\n"
              "status=200 body=got:zzzzzzzzzz size=100000\n");
}

TEST(HttpWire, expect_100_continue_is_answered_before_the_body_or_refused_with_413)
{
    Test_server server(keep_alive_configuration(), echo);
    Raw_client client(server.port());
    ASSERT_TRUE(client.send("PUT / HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n"));
    EXPECT_EQ(client.read_reply(false).status_line, "HTTP/1.1 100 Continue");
    ASSERT_TRUE(client.send("hello"));
    const auto reply = client.read_reply();
    EXPECT_EQ(reply.status_line, "HTTP/1.1 200 OK");
    EXPECT_EQ(reply.body, "got:hello");

    Raw_client large(server.port());
    ASSERT_TRUE(large.send("PUT / HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 1048577\r\n\r\n"));
    EXPECT_EQ(large.read_reply().status_line, "HTTP/1.1 413 Payload too large");
    EXPECT_EQ(large.ending(), "end");
}

TEST(HttpWire, a_refused_body_still_sent_in_full_is_drained_so_the_client_reads_the_answer)
{
    Test_server server(keep_alive_configuration(), echo);
    {
        Raw_client client(server.port());
        auto writer = std::async(std::launch::async, [&] {
            return client.send("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1048577\r\n\r\n" +
                               std::string(1048577, 'b'));
        });
        EXPECT_EQ(client.read_reply().status_line, "HTTP/1.1 413 Payload too large");
        EXPECT_TRUE(writer.get()) << "the body was refused by a reset";
        client.shutdown_sending();
        EXPECT_EQ(client.ending(), "end");
    }
    {
        // Chunks that add up to more than 1 MiB: refused before the last one.
        Raw_client client(server.port());
        auto writer = std::async(std::launch::async, [&] {
            std::string body = "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";
            for (int i = 0; i < 140; ++i) {
                body += "1f40\r\n" + std::string(8000, 'c') + "\r\n";
            }
            return client.send(body);
        });
        EXPECT_EQ(client.read_reply().status_line, "HTTP/1.1 413 Payload too large");
        EXPECT_TRUE(writer.get());
        client.shutdown_sending();
        EXPECT_EQ(client.ending(), "end");
    }
    EXPECT_EQ(server.handled.load(), 0);
}

TEST(HttpWire, only_a_complete_websocket_handshake_leaves_http)
{
    Test_server server(keep_alive_configuration(), echo);
    {
        Raw_client client(server.port());
        ASSERT_TRUE(client.send("GET /h HTTP/1.1\r\nHost: h\r\nConnection: Upgrade, HTTP2-Settings\r\n"
                                "Upgrade: h2c\r\nHTTP2-Settings: AAMAAABkAARAAAAAAAIAAAAA\r\n\r\n"
                                "GET /next HTTP/1.1\r\nHost: h\r\n\r\n"));
        for (int i = 0; i < 2; ++i) {
            const auto reply = client.read_reply();
            EXPECT_EQ(reply.status_line, "HTTP/1.1 200 OK");
            EXPECT_EQ(reply.field("Upgrade"), "<absent>");
        }
    }
    const std::string key = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    const std::string fields = "Host: h\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n";
    for (const std::string& request :
         {"POST / HTTP/1.1\r\n" + fields + key + "Sec-WebSocket-Version: 13\r\nContent-Length: 0\r\n\r\n",
          "GET / HTTP/1.1\r\n" + fields + "Sec-WebSocket-Version: 13\r\n\r\n",
          "GET / HTTP/1.1\r\n" + fields + key + "Sec-WebSocket-Version: 8\r\n\r\n",
          "GET / HTTP/1.1\r\n" + fields + key + "Sec-WebSocket-Version: 13\r\nContent-Length: 2\r\n\r\nab"}) {
        Raw_client client(server.port());
        ASSERT_TRUE(client.send(request));
        const auto reply = client.read_reply();
        EXPECT_EQ(reply.status_line, "HTTP/1.1 400 Bad Request") << request;
        EXPECT_EQ(reply.field("Sec-WebSocket-Version"), "13");
        EXPECT_EQ(client.ending(), "end");
    }
    // Complete: the server's event channels take the socket.
    Raw_client client(server.port());
    ASSERT_TRUE(client.send("GET / HTTP/1.1\r\n" + fields + key + "Sec-WebSocket-Version: 13\r\n\r\n"));
    EXPECT_EQ(client.read_reply().status_line, "HTTP/1.1 101 Switching Protocol");
}

TEST(HttpWire, websockets_client_upgrades_with_deflate)
{
    Test_server server(keep_alive_configuration(), echo);
    std::vector<std::shared_ptr<net::Websocket>> sockets;
    server.handler().SetWebsocketHandler([&sockets](RequestHandler::WebsocketSession session) {
        std::weak_ptr<net::Websocket> weak = session.websocket;
        session.websocket->SetMessageHandler([weak](std::string message) {
            if (auto socket = weak.lock()) {
                socket->SendMessage(message);
            }
        });
        sockets.push_back(session.websocket);
    });
    EXPECT_EQ(peer_output({std::to_string(server.port()), "websocket"}),
              "extensions=permessage-deflate\necho=5:same\necho=5000:same\n");

    // The handshake of RFC 6455 section 1.3, and offers with parameters.
    const std::string upgrade = "GET /chat HTTP/1.1\r\nHost: h\r\nUpgrade: WebSocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
    const struct {
        const char* offer;
        const char* status;
        const char* answer;
    } offers[] = {
        {"", "HTTP/1.1 101 Switching Protocol", "<absent>"},
        {"Sec-WebSocket-Extensions: permessage-deflate; client_max_window_bits=10; server_no_context_takeover\r\n",
         "HTTP/1.1 101 Switching Protocol",
         "permessage-deflate; client_max_window_bits=10; server_no_context_takeover"},
        {"Sec-WebSocket-Extensions: permessage-deflate; server_max_window_bits=8\r\n", "HTTP/1.1 400 Bad Request",
         "<absent>"},
    };
    for (const auto& o : offers) {
        Raw_client client(server.port());
        ASSERT_TRUE(client.send(upgrade + o.offer + "\r\n"));
        const auto reply = client.read_reply(false);
        EXPECT_EQ(reply.status_line, o.status) << o.offer;
        EXPECT_EQ(reply.field("Sec-WebSocket-Extensions"), o.answer) << o.offer;
        if (std::string(o.status).find("101") != std::string::npos) {
            EXPECT_EQ(reply.field("Sec-WebSocket-Accept"), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
            EXPECT_EQ(reply.field("Upgrade"), "websocket");
            EXPECT_EQ(reply.field("Connection"), "Upgrade");
            EXPECT_EQ(reply.field("Content-Length"), "<absent>");
        } else {
            EXPECT_EQ(client.ending(), "end");
        }
    }
    server.endpoint().Close(ShutdownPolicy::kForced);
}

TEST(HttpWire, handler_faults_are_answered_once_with_their_status)
{
    Test_server server(test::test_configuration(), [](const ServerRequest& request, ServerReply& reply) {
        const std::string path = request.GetHeader().GetUri().GetPath().ToString(false);
        if (path == "/throw") {
            throw std::runtime_error("boom");
        }
        if (path == "/throw-int") {
            throw 7;
        }
        if (path == "/late-throw") {
            reply.Send(std::string("sent"));
            throw std::runtime_error("after the reply");
        }
        const ogm::Object& object = request.GetObject().get();
        reply.Send(ogm::Copy(object, GetDefaultAllocator()));
    });
    server.handler().SetDefaultResponseField("X-First", "one");
    server.handler().SetDefaultResponseField("X-First", "two");
    const std::string json = "Content-Type: application/json; charset=utf-8\r\n";
    const struct {
        std::string request;
        const char* status;
        const char* body;
    } cases[] = {
        {"GET /throw HTTP/1.1\r\nHost: h\r\n\r\n", "HTTP/1.1 500 Internal Server Error", ""},
        {"GET /throw-int HTTP/1.1\r\nHost: h\r\n\r\n", "HTTP/1.1 500 Internal Server Error", ""},
        {"GET /late-throw HTTP/1.1\r\nHost: h\r\n\r\n", "HTTP/1.1 200 OK", "sent"},
        {"PROPFIND / HTTP/1.1\r\nHost: h\r\n\r\n", "HTTP/1.1 405 Method Not Allowed", ""},
        {"POST /o HTTP/1.1\r\nHost: h\r\n" + json + "Content-Length: 7\r\n\r\n{\"a\":1}", "HTTP/1.1 200 OK", "{\"a\":1}"},
        {"POST /o HTTP/1.1\r\nHost: h\r\n" + json + "Content-Length: 4\r\n\r\nnull", "HTTP/1.1 400 Bad Request", ""},
        {"POST /o HTTP/1.1\r\nHost: h\r\n" + json + "Content-Encoding: br\r\nContent-Length: 2\r\n\r\n{}",
         "HTTP/1.1 415 Unsupported Media Type", ""},
        {"POST /o HTTP/1.1\r\nHost: h\r\nContent-Type: application/xml\r\nContent-Length: 2\r\n\r\n<>",
         "HTTP/1.1 415 Unsupported Media Type", ""},
    };
    for (const auto& c : cases) {
        Raw_client client(server.port());
        ASSERT_TRUE(client.send(c.request));
        const auto reply = client.read_reply();
        EXPECT_EQ(reply.status_line, c.status) << c.request;
        EXPECT_EQ(reply.body, c.body) << c.request;
        EXPECT_EQ(client.ending(), "end") << "one reply only: " << c.request;
        if (std::string(c.status) == "HTTP/1.1 200 OK" && std::string(c.body) == "{\"a\":1}") {
            EXPECT_EQ(reply.field("Content-Type"), "application/json; charset=utf-8");
            EXPECT_EQ(reply.field("X-First"), "one");
        }
    }
}

TEST(HttpWire, a_default_field_goes_on_every_reply_unless_it_would_split_the_head)
{
    const struct {
        std::string value;
        const char* status;
    } cases[] = {
        {"plain", "HTTP/1.1 200 OK"},
        {"a\r\nInjected: 1", "HTTP/1.1 400 Bad Request"},
        {"a\0b"s, "HTTP/1.1 400 Bad Request"},
    };
    for (const auto& c : cases) {
        Test_server server(keep_alive_configuration(), echo);
        server.handler().SetDefaultResponseField("X-Default", c.value);
        for (int round = 0; round < 2; ++round) {
            Raw_client client(server.port());
            ASSERT_TRUE(client.send("GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
            const auto reply = client.read_reply();
            EXPECT_EQ(reply.status_line, c.status) << c.value;
            EXPECT_EQ(reply.field("Injected"), "<absent>") << c.value;
            if (std::string(c.status) == "HTTP/1.1 200 OK") {
                EXPECT_EQ(reply.field("X-Default"), c.value);
            }
        }
    }
}

// A connection's replies keep their head from one to the next: a default
// field set, changed or dropped between two requests shows at the next.
TEST(HttpWire, default_fields_changed_between_requests_of_one_connection_show_at_the_next)
{
    Test_server server(keep_alive_configuration(), echo);
    server.handler().ClearDefaultResponseFields();
    Raw_client client(server.port());
    const struct {
        std::function<void()> change;
        const char* value;
    } steps[] = {
        {[] {}, "<absent>"},
        {[&] { server.handler().SetDefaultResponseField("X-Default", "1"); }, "1"},
        {[] {}, "1"},
        {[&] {
             server.handler().ClearDefaultResponseFields();
             server.handler().SetDefaultResponseField("X-Default", "2");
         },
         "2"},
        {[&] { server.handler().ClearDefaultResponseFields(); }, "<absent>"},
    };
    for (const auto& step : steps) {
        step.change();
        ASSERT_TRUE(client.send("GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
        const auto reply = client.read_reply();
        EXPECT_EQ(reply.status_line, "HTTP/1.1 200 OK");
        EXPECT_EQ(reply.field("X-Default"), step.value);
        EXPECT_EQ(reply.body, "got:");
    }
}

TEST(HttpWire, a_slow_reader_gets_the_whole_mebibyte_and_one_that_stops_reading_is_dropped)
{
    config::Configuration configuration = keep_alive_configuration();
    configuration.SetTimeout(std::chrono::seconds(1));
    const std::string large(1048576, 'm');
    Test_server server(configuration, [&large](const ServerRequest&, ServerReply& reply) { reply.Send(large); });

    Raw_client slow(server.port(), 4096);
    ASSERT_TRUE(slow.send("GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
    const auto start = std::chrono::steady_clock::now();
    std::string received;
    std::vector<char> block(8192);
    while (received.size() < large.size() + 100) {
        const ssize_t n = ::recv(slow.fd(), block.data(), block.size(), 0);
        if (n <= 0) {
            break;
        }
        received.append(block.data(), static_cast<std::size_t>(n));
        if (received.find("\r\n\r\n") != std::string::npos &&
            received.size() - received.find("\r\n\r\n") - 4 >= large.size()) {
            break;
        }
        std::this_thread::sleep_for(25ms);
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const auto body_at = received.find("\r\n\r\n");
    ASSERT_NE(body_at, std::string::npos);
    EXPECT_EQ(received.size() - body_at - 4, large.size());
    // Slower than two time-outs: the send's stall bound was what held.
    EXPECT_GT(elapsed, 2s) << "the socket buffers took the reply; the case proves nothing";

    Raw_client stopped(server.port(), 4096);
    ASSERT_TRUE(stopped.send("GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
    ASSERT_TRUE(nx::testing::eventually([&] { return server.connections() == 1; }));
    const auto dropped_from = std::chrono::steady_clock::now();
    EXPECT_TRUE(nx::testing::eventually([&] { return server.connections() == 0; }));
    EXPECT_GT(std::chrono::steady_clock::now() - dropped_from, 500ms);
}

TEST(HttpWire, a_peer_that_takes_a_byte_now_and_then_is_dropped_within_the_whole_send_bound)
{
    config::Configuration configuration = keep_alive_configuration();
    configuration.SetTimeout(std::chrono::seconds(2));
    const std::string reply_body(128 * 1024, 't');
    Test_server server(
        configuration, [&reply_body](const ServerRequest&, ServerReply& reply) { reply.Send(reply_body); }, nullptr,
        8192);
    Raw_client trickle(server.port(), 4096);
    ASSERT_TRUE(trickle.send("GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
    ASSERT_TRUE(nx::testing::eventually([&] { return server.connections() == 1; }));
    const auto start = std::chrono::steady_clock::now();
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> received{0};
    // About 6.7 KiB/s, in reads that reopen the receive window well within
    // the 2 s time-out: the stall bound alone would let this reply hold the
    // sender (and the server's event loop) for about 18 s.
    std::thread reader([&] {
        char block[1024];
        while (!stop.load()) {
            const ssize_t n = ::recv(trickle.fd(), block, sizeof block, MSG_DONTWAIT);
            if (n == 0) {
                break;
            }
            if (n > 0) {
                received += static_cast<std::size_t>(n);
            }
            std::this_thread::sleep_for(150ms);
        }
    });
    const bool dropped = nx::testing::eventually([&] { return server.connections() == 0; });
    const auto elapsed = std::chrono::steady_clock::now() - start;
    stop = true;
    reader.join();
    EXPECT_TRUE(dropped);
    EXPECT_LT(received.load(), reply_body.size());
    // 2 s time-out + 8 s for 128 KiB at 16 KiB/s + 1 s.
    EXPECT_GT(elapsed, 8s);
    EXPECT_LT(elapsed, 20s);
}

TEST(HttpWire, an_idle_connection_is_closed_after_the_time_out)
{
    config::Configuration configuration = keep_alive_configuration();
    configuration.SetTimeout(std::chrono::seconds(1));
    Test_server server(configuration, echo);
    Raw_client client(server.port());
    ASSERT_TRUE(client.send("GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
    EXPECT_EQ(client.read_reply().status_line, "HTTP/1.1 200 OK");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.ending(), "end");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
}

TEST(HttpWire, accepting_survives_running_out_of_descriptors)
{
    const std::string text = nx::testing::run_in_fresh_process([] {
        Test_server server(test::test_configuration(), echo);
        nx::testing::Log_capture log;
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = 64;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        std::vector<std::string> command{"/usr/bin/python3", kPeer, std::to_string(server.port()), "exhaust", "80"};
        nx::testing::Child_process peer(command);
        if (!peer.wait_for_exit(60s) || !peer.exited_with(0)) {
            return "peer failed: " + peer.output() + peer.errors();
        }
        if (!log.contains_text("Too many open files")) {
            return std::string("accept never ran out of descriptors: the case proves nothing");
        }
        return peer.output() == "status=200\n" ? std::string() : "peer said: " + peer.output();
    });
    EXPECT_EQ(text, "");
}

} // namespace
} // namespace ara::rest::impl
