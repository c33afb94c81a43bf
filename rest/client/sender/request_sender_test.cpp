// The request sender on the wire, against a scripted python3 peer that
// logs every raw request: the exact request line and fields, body coding
// at the compression limit, framing of the answers, redirects, the ETag
// cache and what a forced stop leaves.

#include <algorithm>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ara/rest/config/configuration_manager.h"
#include "ara/rest/exception.h"
#include "ara/rest/net/address_resolver.h"
#include "ara/rest/net/connection_manager.h"
#include "ara/rest/reply.h"
#include "ara/rest/request.h"
#include "ara/rest/util/base64.h"
#include "io/io_service_runner.h"
#include "nx/testing/child_process.h"
#include "nx/testing/text.h"
#include "nx/testing/wait.h"
#include "sender/request_sender.h"

namespace ara::rest::impl {
namespace {

using Clock = std::chrono::steady_clock;

// One raw request as the peer read it.
struct Seen {
    // Which of the peer's two listening ports took the request; comparing it with the fixture's
    // port and other_port tells a test which destination the sender chose.
    std::uint16_t port = 0;
    std::uint16_t client_port = 0;  // names the connection that carried it
    std::string head;  // request line and fields, CRLF separated
    std::string body;
};

// Returned by value, so the text outlives a temporary reply, as in body_of(*send(...)).
std::string body_of(Reply& reply)
{
    return reply.GetBinary().get();
}

// The sender holds references to the configuration, the manager and the resolver. It is declared
// before the last two, so plain member destruction would end them first; TearDown therefore resets
// it explicitly. A test finishes its configuration, calls make_sender, sends, and then reads the
// peer's log through seen.
class SenderWire : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Blocks until the peer has printed its first line, which names the ports it listens on:
        // "PORTS 40001 40002" would give port 40001 and other_port 40002. Nothing can be sent
        // before that.
        const std::string line = oracle.read_until("\n");
        std::istringstream words(line);
        std::string tag;
        words >> tag >> port >> other_port;
        ASSERT_EQ(tag, "PORTS") << line << oracle.errors();
        configuration.SetBindings(std::vector<config::Binding>{config::Binding("127.0.0.1", port)});
    }

    void TearDown() override
    {
        // The order matters: the sender goes before the manager it refers to, new connections are
        // refused before the open ones are closed, so that none slips in between, and the runner
        // stops last because the manager works on its I/O service.
        sender.reset();
        manager.SetAcceptConnections(false);
        manager.CloseAll();
        manager.WaitUntilAllClosed();
        runner.Stop();
    }

    // The configuration is read from the process-wide registry by the
    // connection, so it is registered under a name of this case.
    RequestSender& make_sender(bool follow = true)
    {
        config::ConfigurationManagerType<config::Configuration>::Instance().Add(configuration);
        // The error handler ignores what it is given; the tests see a failed exchange as the
        // exception that Send throws.
        sender = std::make_unique<RequestSender>(configuration, resolver, manager, [](std::error_code) {},
                                                 GetDefaultAllocator(), follow);
        return *sender;
    }

    // Needs make_sender first, since the sender is null until then. The request has no payload,
    // also for POST.
    Pointer<Reply> send(RequestMethod method, const std::string& uri)
    {
        Request request(method, uri);
        return sender->Send(request);
    }

    // Polls the peer's log until it holds at least that many requests. The result starts with the
    // first request of the test, in logged order, so an index means the same request in later
    // calls. If the wait runs out, the failure is not fatal and what was parsed so far is
    // returned. The number is a lower bound: a test that needs an exact count must compare the
    // size itself.
    std::vector<Seen> seen(std::size_t at_least)
    {
        std::vector<Seen> requests;
        EXPECT_TRUE(nx::testing::eventually([&] {
            // The log is parsed from its start on each poll; without this, requests found by an
            // earlier poll would be counted twice.
            requests.clear();
            for (const auto& line : nx::testing::split(oracle.output(), '\n')) {
                if (line.rfind("REQ ", 0) != 0) {
                    continue;
                }
                // Skips the four characters of "REQ ". The listening port, the raw request in
                // Base64 and the client's port follow; the encoding keeps line breaks and zero
                // bytes of a request within one log line.
                std::istringstream words(line.substr(4));
                Seen one;
                std::string encoded;
                words >> one.port >> encoded >> one.client_port;
                const std::string raw = util::Base64::Decode(encoded);
                // The blank line belongs to neither part: "GET / HTTP/1.1\r\nHost: h\r\n\r\nab"
                // gives a head that ends in "Host: h", without its CRLF, and the body "ab".
                const auto end = raw.find("\r\n\r\n");
                one.head = raw.substr(0, end);
                one.body = raw.substr(end + 4);
                requests.push_back(one);
            }
            return requests.size() >= at_least;
        }));
        return requests;
    }

    // Declared first, so the peer is started before the other members are made and is destroyed
    // after them.
    nx::testing::Child_process oracle{{"/usr/bin/python3", RESTCLI_HTTP_ORACLE}};
    std::uint16_t port = 0;
    std::uint16_t other_port = 0;
    config::Configuration configuration{"restcli_sender_" +
                                        std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())};
    std::unique_ptr<RequestSender> sender;
    // Must stay ahead of the manager and the resolver: both are built from its I/O service and
    // have to be gone before it is.
    IOServiceRunner runner;
    // The null argument is the missing channel factory that the https tests rely on: a request
    // that needs TLS cannot be sent from this fixture.
    net::ConnectionManager manager{runner.GetIOService(), nullptr, GetDefaultAllocator()};
    net::AddressResolver resolver{runner.GetIOService()};
};

TEST_F(SenderWire, TheRequestLineAndFieldsAreExact)
{
    make_sender().AddDefaultRequestHeader("User-Agent", "restcli-test");
    auto reply = send(RequestMethod::kGet, "/plain?x=1");
    EXPECT_EQ(reply->GetHeader().GetStatus(), 200);
    // The peer echoes the path without the query, so the query is checked in the request line
    // below.
    EXPECT_EQ(body_of(*reply), "target:/plain");
    const auto requests = seen(1);
    // The whole head is compared, so a field that is added, dropped, moved or spelled differently
    // fails here. "Connection: close" is there because this configuration does not turn keep-alive
    // on.
    EXPECT_EQ(requests[0].head, "GET /plain?x=1 HTTP/1.1\r\n"
                                "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"
                                "User-Agent: restcli-test\r\n"
                                "Accept-Encoding: gzip,deflate\r\n"
                                "Accept: application/json\r\n"
                                "Connection: close\r\n"
                                "Content-Length: 0");
    EXPECT_EQ(requests[0].body, "");
}

TEST_F(SenderWire, BodiesAreCompressedFromTheLimitOnAndNeverSentWithGet)
{
    make_sender();
    // The two sizes lie on either side of the compression limit: 1399 bytes go out as they are,
    // 1400 are compressed.
    for (std::size_t size : {std::size_t{1399}, std::size_t{1400}}) {
        Request request(RequestMethod::kPost, Uri::Builder("/up", GetDefaultAllocator()).ToUri(),
                        MakePointer<std::string>(GetDefaultAllocator(), std::string(size, 'p')));
        EXPECT_EQ(sender->Send(request)->GetHeader().GetStatus(), 200);
    }
    // The payload is well above the limit, yet GetPayload returns an empty one for GET before it
    // looks at the bytes, so neither a body nor a coding results.
    Request get(RequestMethod::kGet, Uri::Builder("/get", GetDefaultAllocator()).ToUri(),
                MakePointer<std::string>(GetDefaultAllocator(), std::string(2000, 'g')));
    sender->Send(get);
    const auto requests = seen(3);
    EXPECT_EQ(requests[0].body, std::string(1399, 'p'));
    EXPECT_EQ(requests[0].head.find("Content-Encoding"), std::string::npos);
    EXPECT_NE(requests[0].head.find("Content-Type: application/octet-stream"), std::string::npos);
    EXPECT_NE(requests[1].head.find("Content-Encoding: gzip"), std::string::npos);
    // The length must count the compressed bytes, not the 1400 the application handed over.
    EXPECT_NE(requests[1].head.find("Content-Length: " + std::to_string(requests[1].body.size())), std::string::npos);
    EXPECT_LT(requests[1].body.size(), 100u);
    EXPECT_EQ(requests[2].body, "");
    EXPECT_NE(requests[2].head.find("Content-Length: 0"), std::string::npos);
    EXPECT_EQ(requests[2].head.find("Content-Type"), std::string::npos);
}

TEST_F(SenderWire, AnswersInEveryFraming)
{
    make_sender();
    // The expected texts are the content as the application gets it: framing removed, and a gzip
    // answer already decoded by CreateReply.
    const std::pair<const char*, std::string> cases[] = {
        {"/close", "part-one,part-two"},
        {"/chunked", "alphabetagamma"},
        {"/continue", "after-continue"},
        {"/gzip", std::string(3000, 'z')},
    };
    for (const auto& [path, expected] : cases) {
        auto reply = send(RequestMethod::kGet, path);
        EXPECT_EQ(reply->GetHeader().GetStatus(), 200) << path;
        EXPECT_EQ(body_of(*reply), expected) << path;
    }
}

TEST_F(SenderWire, RedirectTable)
{
    make_sender();
    struct Case {
        const char* path;
        std::uint16_t status;
        const char* body;  // null: the redirect answer itself
    };
    // Following is on, yet 302 and 303 come back as the reply itself; 301, 307 and 308 are
    // followed. The relative Location of /a/rel is resolved against the URI of the request, which
    // keeps its target below /a/.
    const Case cases[] = {
        {"/r301", 200, "target:/target"}, {"/r307", 200, "target:/target"}, {"/r308", 200, "target:/target"},
        {"/r302", 302, nullptr},          {"/r303", 303, nullptr},          {"/a/rel", 200, "target:/a/sub/x"},
    };
    for (const auto& c : cases) {
        auto reply = send(RequestMethod::kGet, c.path);
        EXPECT_EQ(reply->GetHeader().GetStatus(), c.status) << c.path;
        if (c.body != nullptr) {
            EXPECT_EQ(body_of(*reply), c.body) << c.path;
        }
    }
    // 301 and 308 are remembered, 307 is not.
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    // Redirections are stored under the absolute URI with scheme, host and port filled in, so the
    // short form "/r301" that the application named would not be found.
    EXPECT_TRUE(sender->GetRedirections().IsRedirected(base + "/r301"));
    EXPECT_TRUE(sender->GetRedirections().IsRedirected(base + "/r308"));
    EXPECT_FALSE(sender->GetRedirections().IsRedirected(base + "/r307"));
    // The peer logs its requests late: the table's ten (three redirects
    // followed, two not, one relative) are all counted before the next one,
    // which must go straight to /target without asking /r301 again.
    const std::size_t before = seen(10).size();
    EXPECT_EQ(body_of(*send(RequestMethod::kGet, "/r301")), "target:/target");
    const auto after = seen(before + 1);
    ASSERT_GT(after.size(), before);
    // Looks just at requests logged after the table's. The search from position 0 is a prefix
    // test, and the space that ends the argument makes the whole path match, not merely its
    // beginning.
    const auto asked = [&](const char* head) {
        return std::any_of(after.begin() + static_cast<std::ptrdiff_t>(before), after.end(),
                           [head](const auto& request) { return request.head.rfind(head, 0) == 0; });
    };
    EXPECT_FALSE(asked("GET /r301 "));  // straight to the target
    EXPECT_TRUE(asked("GET /target "));
}

TEST_F(SenderWire, ARedirectLoopEndsAfterTenSteps)
{
    make_sender();
    try {
        send(RequestMethod::kGet, "/loop");
        FAIL() << "no exception";
    } catch (const NetworkException& e) {
        EXPECT_EQ(e.GetCode(), NetworkErrorCode::kRequestRejected);
    }
    // The first request plus ten followed redirects. Send passes the number of redirects followed
    // so far to NextRedirectUri, so the eleventh answer arrives with a count of 10 and is refused
    // instead of followed.
    EXPECT_EQ(seen(11).size(), 11u);
}

TEST_F(SenderWire, WithoutFollowingARedirectIsTheReply)
{
    make_sender(false);
    EXPECT_EQ(send(RequestMethod::kGet, "/r307")->GetHeader().GetStatus(), 307);
}

TEST_F(SenderWire, CredentialsDoNotFollowARedirectToAnotherHost)
{
    // Credentials of the request and of the defaults (first the instance's,
    // then the application's), through a followed 307, a 301 remembered and
    // then taken straight, and a 302 handed to the application.
    configuration.SetDefaultHeaders(
        std::vector<config::Configuration::HeaderField>{{"Authorization", "Basic default-secret"}});
    make_sender();
    sender->AddDefaultRequestHeader("X-Default", "d");
    struct Case {
        const char* path;
        const char* own;  // the request's own Authorization, or none
        std::uint16_t status;
        std::size_t requests;  // on the wire for this case
    };
    // Requests expected on the wire since the test began. It grows with each case because seen
    // reports the log from its start.
    std::size_t total = 0;
    const auto run = [&](const Case& c) {
        auto header = MakePointer<RequestHeader>(GetDefaultAllocator(),
                                                 Uri::Builder(c.path, GetDefaultAllocator()).ToUri(), RequestMethod::kGet);
        if (c.own != nullptr) {
            header->Set("Authorization", c.own);
        }
        header->Set("X-Keep", "1");
        Request request(std::move(header));
        EXPECT_EQ(sender->Send(request)->GetHeader().GetStatus(), c.status) << c.path;
        total += c.requests;
        const auto requests = seen(total);
        ASSERT_EQ(requests.size(), total) << c.path;
        // The first request of this case. When a case makes a single request, first and last are
        // the same one.
        const auto& first = requests[total - c.requests];
        const auto& last = requests.back();
        // These cases touch the origin the application named, which must get the credentials. A
        // case with status 200 and one request went straight to the other host through the stored
        // redirection, so there is no such request to look at.
        if (c.requests == 2 || c.status == 302) {
            EXPECT_EQ(first.port, port) << c.path;
            EXPECT_NE(first.head.find(std::string("Authorization: ") +
                                      (c.own != nullptr ? c.own : "Basic default-secret")),
                      std::string::npos)
                << first.head;
        }
        // The redirect left the origin: both sources of Authorization must be gone, while the
        // ordinary request field and the ordinary default field still travel along.
        if (c.status == 200) {
            EXPECT_EQ(last.port, other_port) << c.path;
            EXPECT_EQ(last.head.find("Authorization"), std::string::npos) << last.head;
            EXPECT_EQ(last.head.find("secret"), std::string::npos) << last.head;
            EXPECT_NE(last.head.find("X-Keep: 1"), std::string::npos) << last.head;
            EXPECT_NE(last.head.find("X-Default: d"), std::string::npos) << last.head;
            EXPECT_NE(last.head.find("Host: 127.0.0.2:" + std::to_string(other_port)), std::string::npos);
        }
    };
    // The order matters: the third case stores the 301 that the fourth and fifth then take without
    // asking the first host. The requests add up to 2 + 2 + 2 + 1 + 1 + 1 = 9.
    const Case cases[] = {
        {"/cross", "Bearer own-secret", 200, 2},
        {"/cross", nullptr, 200, 2},
        {"/cross301", "Bearer own-secret", 200, 2},
        {"/cross301", "Bearer own-secret", 200, 1},  // the stored redirection
        {"/cross301", nullptr, 200, 1},
        {"/cross302", "Bearer own-secret", 302, 1},
    };
    for (const auto& c : cases) {
        run(c);
    }
    // Clearing drops X-Default as well, and run still looks for it, so it is added again next to
    // an Authorization that now comes from the application.
    sender->ClearDefaultRequestFields();
    sender->AddDefaultRequestHeader("X-Default", "d");
    sender->AddDefaultRequestHeader("Authorization", "Basic default-secret");
    run({"/cross", nullptr, 200, 2});
    run({"/cross301", nullptr, 200, 1});
    // A sweep over the whole log, independent of the indexes used in run.
    for (const auto& request : seen(total)) {
        if (request.port == other_port) {
            EXPECT_EQ(request.head.find("secret"), std::string::npos) << request.head;
        }
    }
}

TEST_F(SenderWire, ETagCacheAnswersA304AndAMissResendsOnceUnconditionally)
{
    make_sender();
    EXPECT_EQ(body_of(*send(RequestMethod::kGet, "/etag")), "cached-body");
    auto cached = send(RequestMethod::kGet, "/etag");
    // The reply keeps the status of the wire, 304; just its content is taken from the cache.
    EXPECT_EQ(cached->GetHeader().GetStatus(), 304);
    EXPECT_EQ(body_of(*cached), "cached-body");
    auto requests = seen(2);
    EXPECT_NE(requests[1].head.find("If-None-Match: \"v1\""), std::string::npos);

    // The peer answers 304 with an ETag the cache does not hold: one more
    // request without If-None-Match gets the content.
    sender->GetCache().StoreData("http://127.0.0.1:" + std::to_string(port) + "/etag-miss", "\"old\"", "stale");
    // The entry above is stored under the absolute URI because that is the key CreateHttpRequest
    // looks up. Under another key the first request would offer no ETag, and the miss would not be
    // exercised.
    auto fresh = send(RequestMethod::kGet, "/etag-miss");
    EXPECT_EQ(fresh->GetHeader().GetStatus(), 200);
    EXPECT_EQ(body_of(*fresh), "fresh");
    requests = seen(4);
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_NE(requests[2].head.find("If-None-Match"), std::string::npos);
    EXPECT_EQ(requests[3].head.find("If-None-Match"), std::string::npos);
}

// What the client cannot decode reaches the application as it came; an
// empty body is nothing to cache; zero bytes in a payload are payload.
TEST_F(SenderWire, UnknownCodingsEmptyETaggedBodiesAndZeroBytes)
{
    make_sender();
    auto coded = send(RequestMethod::kGet, "/br");
    EXPECT_EQ(coded->GetHeader().GetStatus(), 200);
    // The length is spelled out because the text starts with a zero byte, at which a plain literal
    // would end: 1 + 8 = 9 bytes.
    EXPECT_EQ(body_of(*coded), std::string("\0br-bytes", 9));

    EXPECT_EQ(send(RequestMethod::kGet, "/etag-empty")->GetHeader().GetStatus(), 200);
    // CreateReply stores non-empty content only, so the second request for this URI has no ETag to
    // offer, which is checked on requests[2] below.
    EXPECT_EQ(sender->GetCache().GetItemCount(), 0u);
    EXPECT_EQ(send(RequestMethod::kGet, "/etag-empty")->GetHeader().GetStatus(), 200);

    // Six bytes, three of them zero. This is far below the compression limit, so the peer must see
    // exactly these bytes.
    const std::string payload("a\0b\0\0c", 6);
    Request request(RequestMethod::kPost, Uri::Builder("/up", GetDefaultAllocator()).ToUri(),
                    MakePointer<std::string>(GetDefaultAllocator(), payload));
    EXPECT_EQ(sender->Send(request)->GetHeader().GetStatus(), 200);

    const auto requests = seen(4);
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[2].head.find("If-None-Match"), std::string::npos);
    EXPECT_EQ(requests[3].body, payload);
    EXPECT_NE(requests[3].head.find("Content-Length: 6"), std::string::npos);
}

TEST_F(SenderWire, ABadStatusOrFieldIsTheRequestsErrorAndNeverSentAgain)
{
    make_sender();
    std::size_t total = 0;
    // The statuses lie outside 100 to 599, with 099 and 600 right at the edges. Five paths with
    // two methods make ten exchanges; a repeat that is logged late would still upset the exact
    // count of a later round.
    for (const char* path : {"/status000", "/status099", "/status600", "/status999", "/crfield"}) {
        for (RequestMethod method : {RequestMethod::kGet, RequestMethod::kPost}) {
            EXPECT_THROW(send(method, path), NetworkException) << path;
            ++total;
            // One request on the wire: the failure is no ETag miss.
            EXPECT_EQ(seen(total).size(), total) << path;
        }
    }
    // A 304 without ETag: the cache cannot answer, so once more without
    // If-None-Match, and a second 304 is the error.
    try {
        send(RequestMethod::kGet, "/304noetag");
        FAIL() << "no exception";
    } catch (const NetworkException& e) {
        EXPECT_STREQ(e.what(), "HTTP 304 response to a request that offered no ETag");
    }
    // Ten requests from the loop and two for /304noetag make twelve.
    const auto requests = seen(total + 2);
    ASSERT_EQ(requests.size(), total + 2);
    EXPECT_EQ(requests.back().head.find("If-None-Match"), std::string::npos);
}

// Interim answers do not postpone the request's deadline: a 102 every
// 0.5 s ends at the time-out (2 s) with its error, long before the count
// bound (16 of them) would.
TEST_F(SenderWire, InterimAnswersEndAtTheRequestsDeadline)
{
    // Set before make_sender registers the configuration, because the connection reads it from the
    // registry.
    configuration.SetTimeout(std::chrono::seconds(2));
    make_sender();
    const auto start = Clock::now();
    try {
        send(RequestMethod::kGet, "/interim-forever");
        FAIL() << "no exception";
    } catch (const NetworkException& e) {
        EXPECT_EQ(e.GetCode(), NetworkErrorCode::kTimeout) << e.what();
        EXPECT_STREQ(e.what(), "HTTP response not received in time");
    }
    // The bound is 100 ms below the time-out, which leaves room for timer and clock differences.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1900));
    ASSERT_TRUE(oracle.wait_for_output("INTERIM ")) << oracle.output();
    const std::string out = oracle.output();
    // Skips the eight characters of "INTERIM " to read the peer's count. At one every 0.5 s about
    // four fit into 2 s, while 16 would take about 8 s.
    const int interim = std::stoi(out.substr(out.find("INTERIM ") + 8));
    EXPECT_LT(interim, 16) << out;
}

TEST_F(SenderWire, AStoppedSenderRefusesBeforeAnyConnection)
{
    make_sender().SetStopped();
    try {
        send(RequestMethod::kGet, "/plain");
        FAIL() << "no exception";
    } catch (const LogicException& e) {
        EXPECT_STREQ(e.what(), "Request is aborted, client is stopped");
    }
    // The check for a stop comes before the lookup or the making of a connection, so the peer has
    // nothing to log.
    EXPECT_EQ(oracle.output().find("REQ "), std::string::npos);
}

TEST_F(SenderWire, HttpsIsNeverSentInClearAndNotThroughAProxy)
{
    make_sender();
    // No channel factory: the https target gets an error, not plain text.
    EXPECT_ANY_THROW(send(RequestMethod::kGet, "https://127.0.0.1:" + std::to_string(port) + "/secret"));
    // This works after make_sender: the sender refers to this configuration and reads the proxy
    // address anew for each destination. The https scheme alone makes the request need TLS, so
    // GetDestination throws before a connection is made.
    configuration.SetProxyAddress(Uri::Builder("http://127.0.0.1:" + std::to_string(other_port), GetDefaultAllocator()).ToUri());
    EXPECT_THROW(send(RequestMethod::kGet, "https://127.0.0.1:" + std::to_string(port) + "/secret"),
                 ConfigurationException);
    EXPECT_EQ(oracle.output().find("REQ "), std::string::npos);
}

TEST_F(SenderWire, AProxyGetsTheAbsoluteTargetAndTheTargetsHost)
{
    configuration.SetProxyAddress(Uri::Builder("http://127.0.0.2:" + std::to_string(other_port), GetDefaultAllocator()).ToUri());
    make_sender();
    EXPECT_EQ(body_of(*send(RequestMethod::kGet, "http://127.0.0.1:" + std::to_string(port) + "/via")), "target:/via");
    const auto requests = seen(1);
    // The connection goes to the proxy's port, while the request line and the Host field still
    // name the server that the application asked for.
    EXPECT_EQ(requests[0].port, other_port);
    EXPECT_EQ(requests[0].head.rfind("GET http://127.0.0.1:" + std::to_string(port) + "/via HTTP/1.1\r\n", 0), 0u);
    EXPECT_NE(requests[0].head.find("Host: 127.0.0.1:" + std::to_string(port)), std::string::npos);
}

TEST_F(SenderWire, KeepAliveReusesTheConnection)
{
    configuration.SetKeepAlive(true);
    make_sender();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(body_of(*send(RequestMethod::kGet, "/k")), "target:/k");
    }
    const auto requests = seen(3);
    ASSERT_EQ(requests.size(), 3u);
    // The same client port means the same TCP connection.
    EXPECT_EQ(requests[1].client_port, requests[0].client_port);
    EXPECT_EQ(requests[2].client_port, requests[0].client_port);
    EXPECT_EQ(manager.ConnectionCount(), 1u);
}

TEST_F(SenderWire, AKeptAliveConnectionCarriesOnlyRequestsToItsOwnHostName)
{
    // Two names of one server: a connection made for one of them (its TLS
    // session checked for that name, its requests carrying that name's
    // credentials) is no connection to the other. "127.1" is a name to the
    // sender (no dotted quad) that the name query answers with 127.0.0.1
    // from the text alone, whatever the machine's hosts file says of
    // "localhost": the same address, another name.
    ASSERT_EQ(resolver.ResolveHostAndPort("http", "127.1", port).first, "127.0.0.1");
    configuration.SetKeepAlive(true);
    make_sender();
    const std::string by_address = "http://127.0.0.1:" + std::to_string(port);
    const std::string by_name = "http://127.1:" + std::to_string(port);
    // The names alternate, so the request just before went to the other name each time. Reuse
    // shows as /c on the connection of /a and /d on that of /b, two connections in all.
    for (const auto& uri : {by_address + "/a", by_name + "/b", by_address + "/c", by_name + "/d"}) {
        EXPECT_EQ(send(RequestMethod::kGet, uri)->GetHeader().GetStatus(), 200) << uri;
    }
    const auto requests = seen(4);
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_NE(requests[1].client_port, requests[0].client_port);
    EXPECT_EQ(requests[2].client_port, requests[0].client_port);
    EXPECT_EQ(requests[3].client_port, requests[1].client_port);
    EXPECT_EQ(manager.ConnectionCount(), 2u);
}

TEST_F(SenderWire, AKeptAlivePlainConnectionNeverCarriesARequestThatNeedsTls)
{
    configuration.SetKeepAlive(true);
    make_sender();
    const std::string authority = "127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(send(RequestMethod::kGet, "http://" + authority + "/open")->GetHeader().GetStatus(), 200);
    // No channel factory here: the https request cannot be sent at all,
    // and the open plain connection to the same address and port must not
    // take it in clear.
    EXPECT_ANY_THROW(send(RequestMethod::kGet, "https://" + authority + "/secret"));
    // Shows that the failed https request has neither used nor closed the plain connection.
    EXPECT_EQ(send(RequestMethod::kGet, "http://" + authority + "/after")->GetHeader().GetStatus(), 200);
    const auto requests = seen(2);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].head.rfind("GET /open ", 0), 0u) << requests[0].head;
    EXPECT_EQ(requests[1].head.rfind("GET /after ", 0), 0u) << requests[1].head;
    EXPECT_EQ(requests[1].client_port, requests[0].client_port);
}

TEST_F(SenderWire, EachSendAddressesTheUriItNamesWhateverWasSentBefore)
{
    make_sender();
    const std::string here = "http://127.0.0.1:" + std::to_string(port);
    const std::string there = "http://127.0.0.2:" + std::to_string(other_port);
    // NamedAbsoluteUri remembers one URI, the last one named. Here the second row finds it kept;
    // the other rows build it anew, after a change of host, of query, and back again. A stale
    // entry would show as a wrong address.
    const struct {
        std::string named;
        std::string addressed;
        std::uint16_t port;
    } sends[] = {{"/a", here + "/a", port},
                 {"/a", here + "/a", port},
                 {there + "/b", there + "/b", other_port},
                 {"/a?q=1", here + "/a?q=1", port},
                 {"/a", here + "/a", port}};
    for (const auto& one : sends) {
        auto reply = send(RequestMethod::kGet, one.named);
        EXPECT_EQ(reply->GetHeader().GetUri().ToString(false), one.addressed) << one.named;
    }
    const auto requests = seen(std::size(sends));
    ASSERT_EQ(requests.size(), std::size(sends));
    for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].port, sends[i].port) << sends[i].named;
        // Takes the text from the last slash on, the whole path and query here because the paths
        // have a single segment: "/b" for the absolute URI, "/a?q=1" for the relative one.
        const std::string target = sends[i].named.substr(sends[i].named.rfind('/'));
        EXPECT_EQ(requests[i].head.rfind("GET " + target + " HTTP/1.1\r\n", 0), 0u) << requests[i].head;
    }
}

TEST_F(SenderWire, HostWithoutBindingsIsAConfigurationError)
{
    // Must come before make_sender, because the sender reads the default host and port once, in
    // its constructor.
    configuration.SetBindings(std::vector<config::Binding>{});
    make_sender();
    try {
        send(RequestMethod::kGet, "/nowhere");
        FAIL() << "no exception";
    } catch (const ConfigurationException& e) {
        // The port is missing too, but AbsoluteUri looks for the host first, so the message names
        // the host.
        EXPECT_STREQ(e.what(), "Cannot find service host for request and default host not defined");
    }
}

} // namespace
} // namespace ara::rest::impl
