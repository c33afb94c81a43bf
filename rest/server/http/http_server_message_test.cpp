/*
 * Exercises the server's request and response objects: what a request makes of its head and body,
 * and what bytes a response puts on the wire. The request cases need no connection, so they pass
 * an empty one and inspect getters and thrown errors. The response cases mostly go through
 * Exchange, which ties a loopback link, a request and a response together: the test sends, then
 * reads the reply back from the link's other end. The last cases call Reuse on the request and
 * then on the response before the next Send, and check that nothing of the earlier exchange shows.
 * Two cases run a second thread, to cover replies written during process exit and a reply given up
 * while its send is still under way.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <thread>

#include "ara/rest/exception.h"
#include "ara/rest/net/http_message.h"
#include "ara/rest/ogm/field.h"
#include "ara/rest/ogm/object.h"
#include "ara/rest/ogm/scalars.h"
#include "ara/rest/serialize/serializer_registry.h"
#include "http_server_request.h"
#include "http_server_response.h"
#include "etag.h"
#include "payload_coding.h"
#include "request_body_error.h"
#include "../../base/ogm/counting_allocator.h"
#include "nx/testing/gate.h"
#include "nx/testing/late_calls.h"
#include "nx/testing/wait.h"
#include "test/loopback_connection.h"

namespace ara::rest::impl {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Takes the method as raw text, so a test can pass spellings such as "get" and leave the mapping
// to RequestMethod to the request under test.
net::HttpRequest head(const std::string& method, const std::string& target, const Fields& fields)
{
    net::HttpRequest request(method, target, "HTTP/1.1", GetDefaultAllocator());
    for (const auto& [name, value] : fields) {
        request.SetHeader(name, value);
    }
    return request;
}

// Despite the name, the format follows `bits`: with kDeflateWindowBits the result is a deflate
// body, which the inflate test relies on.
std::string gzip(const std::string& text, int bits = kGzipWindowBits)
{
    return Compress(text, bits);
}

// Returns a marker text when nothing is thrown, so a missing exception shows up as a plain text
// mismatch in EXPECT_EQ. Only exceptions derived from std::exception are turned into text; others
// pass through to the test.
template <typename F>
std::string thrown_text(F&& call)
{
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "<nothing thrown>";
}

// Gives the HTTP status carried by a RequestBodyError, or 0 when the call succeeds. Any other
// exception type is not caught and fails the test, so a status match also proves the error's type.
template <typename F>
int body_status(F&& call)
{
    try {
        call();
    } catch (const RequestBodyError& error) {
        return error.GetStatus();
    }
    return 0;
}

// Builds an object with a single string field: object_with("k", "v") is the one that serializes to
// {"k":"v"} in the tests below.
HttpServerRequest::ObjectPointer object_with(const std::string& name, const std::string& text)
{
    auto object = MakePointer<ogm::Object>(GetDefaultAllocator());
    object->Append(MakePointer<ogm::Field>(GetDefaultAllocator(), name, MakePointer<ogm::String>(GetDefaultAllocator(), text)));
    return object;
}

// ---- request ----

TEST(HttpServerRequest, keeps_the_fields_of_the_wire_and_writes_its_head)
{
    HttpServerRequest request(head("get", "/a", {{"Host", "x"}, {"Content-Length", "0"}}), {});
    EXPECT_EQ(request.GetMethod(), RequestMethod::kGet);
    EXPECT_EQ(request.GetField("host"), "x");
    EXPECT_EQ(request.GetField("Content-Length"), "0");
    // With a single field the expected text does not depend on the order in which fields are
    // written.
    HttpServerRequest single(head("GET", "/a", {{"Host", "x"}}), {});
    EXPECT_EQ(single.ToString(), "GET /a HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(HttpServerRequest::Parse("PROPFIND"), RequestMethod::kNone);
    EXPECT_EQ(HttpServerRequest::Parse("Delete"), RequestMethod::kDelete);
}

// The first word, in any case; the internal names and near misses are no
// method.
TEST(HttpServerRequest, a_method_is_the_first_word_in_any_case)
{
    const struct {
        const char* text;
        RequestMethod method;
    } cases[] = {
        {"GET", RequestMethod::kGet},        {"pAtCh", RequestMethod::kPatch},  {" \tOPTIONS", RequestMethod::kOptions},
        {"PUT x", RequestMethod::kPut},      {"HEAD\r\n", RequestMethod::kHead}, {"", RequestMethod::kNone},
        {"GE", RequestMethod::kNone},        {"GETS", RequestMethod::kNone},    {"G\xc5T", RequestMethod::kNone},
        {"any", RequestMethod::kNone},       {"WebSocket", RequestMethod::kNone}, {"none", RequestMethod::kNone},
        {"POST", RequestMethod::kPost},      {"post", RequestMethod::kPost},    {"GET /", RequestMethod::kGet},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HttpServerRequest::Parse(c.text), c.method) << c.text;
    }
}

TEST(HttpServerRequest, content_codings_name_one_known_coding_or_are_the_clients_fault)
{
    const struct {
        const char* coding;
        config::CompressionMode mode;
    } known[] = {{"GZIP", config::CompressionMode::kGzip},
                 {"x-gzip", config::CompressionMode::kGzip},
                 {"Deflate", config::CompressionMode::kDeflate}};
    for (const auto& c : known) {
        HttpServerRequest request(head("POST", "/", {{"Content-Encoding", c.coding}}), {});
        EXPECT_EQ(request.GetCompressionMode(), c.mode) << c.coding;
    }
    // A list fails even though both of its codings are known one by one, and "identity" is refused
    // like an unknown coding. The error comes up when the body is asked for, not when the request
    // is constructed.
    for (const char* coding : {"gzip, deflate", "identity", "br"}) {
        HttpServerRequest request(head("POST", "/", {{"Content-Encoding", coding}}), {});
        EXPECT_EQ(body_status([&] { request.GetBinary(); }), 415) << coding;
        // The second call on the same request must fail in the same way: the first failure does
        // not use up the body or turn into a "released" error.
        EXPECT_EQ(thrown_text([&] { request.GetBinary(); }), "Unsupported compression algorithm");
    }
}

TEST(HttpServerRequest, inflates_bodies_up_to_one_mebibyte_and_refuses_more_with_413)
{
    // Exactly the limit must still pass, so the check has to refuse only what goes beyond it.
    const std::string exact(kMaxRequestBodySize, 'k');
    for (const auto& [coding, bits] : {std::pair{"gzip", kGzipWindowBits}, std::pair{"deflate", kDeflateWindowBits}}) {
        HttpServerRequest fits(head("POST", "/", {{"Content-Encoding", coding}}), {});
        fits.GetPayloadStream() << gzip(exact, bits);
        EXPECT_EQ(fits.GetBinary().get(), exact);

        HttpServerRequest bomb(head("POST", "/", {{"Content-Encoding", coding}}), {});
        // A run of one repeated byte compresses to a small fraction of its size, so the limit has
        // to be applied to the inflated output; checking the received bytes alone would not catch
        // it.
        bomb.GetPayloadStream() << gzip(std::string(32 * kMaxRequestBodySize, 'k'), bits);
        EXPECT_EQ(body_status([&] { bomb.GetBinary(); }), 413) << coding;
    }
    // No bytes at all are not a valid gzip stream, so a request that announces a coding but has no
    // body is a 400 and not an empty body.
    HttpServerRequest empty(head("POST", "/", {{"Content-Encoding", "gzip"}}), {});
    EXPECT_EQ(body_status([&] { empty.GetBinary(); }), 400);
    EXPECT_EQ(thrown_text([&] { empty.GetBinary(); }), "Failed to decompress gzip compressed request payload");
}

TEST(HttpServerRequest, deserializes_once_and_releases_once)
{
    HttpServerRequest request(head("POST", "/", {}), {});
    request.SetSerializer(serialize::SerializerRegistry::Instance().GetDefault());
    request.GetPayloadStream() << R"({"a":"b"})";
    // The address is kept, not the content: the later comparisons prove that the object is parsed
    // once and that the very same instance is handed out on release.
    const ogm::Object* first = &request.GetObject().get();
    EXPECT_EQ(&request.GetObject().get(), first);
    // Parsing leaves the raw text in place, so both views of the body can be read until one of
    // them is released.
    EXPECT_EQ(request.GetBinary().get(), R"({"a":"b"})");
    auto released = request.ReleaseObject().get();
    EXPECT_EQ(released.get(), first);
    // Releasing either view ends both. The message names the view that was asked for, not the one
    // released: GetBinary says "Binary" although it was the object that went.
    EXPECT_EQ(thrown_text([&] { request.GetBinary(); }), "Binary has already been released");
    EXPECT_EQ(thrown_text([&] { request.ReleaseObject(); }), "Object has already been released");
    // The nine bytes of {"a":"b"} are still reported after the release, so the size does not
    // depend on the body being held.
    EXPECT_EQ(request.GetReceivedPayloadSize(), 9u);

    HttpServerRequest bytes(head("POST", "/", {}), {});
    bytes.GetPayloadStream() << "raw";
    EXPECT_EQ(*bytes.ReleaseBinary().get(), "raw");
    // The same rule the other way round: once the bytes are released there is nothing left to
    // parse.
    EXPECT_EQ(thrown_text([&] { bytes.GetObject(); }), "Object has already been released");
}

TEST(HttpServerRequest, a_body_that_is_no_object_is_a_400_and_none_at_all_says_so)
{
    // The first two are valid JSON but not objects, the third is cut off after the colon and the
    // last is no JSON. All four must end in the same status.
    for (const char* text : {"null", "[1,2]", "{\"a\":", "nonsense"}) {
        HttpServerRequest request(head("POST", "/", {}), {});
        request.SetSerializer(serialize::SerializerRegistry::Instance().GetDefault());
        request.GetPayloadStream() << text;
        EXPECT_EQ(body_status([&] { request.GetObject(); }), 400) << text;
    }
    HttpServerRequest empty(head("POST", "/", {}), {});
    empty.SetSerializer(serialize::SerializerRegistry::Instance().GetDefault());
    EXPECT_EQ(thrown_text([&] { empty.GetObject(); }), "No request body available");
    EXPECT_EQ(empty.GetBinary().get(), "");
}

TEST(HttpServerRequest, etag_match_is_a_substring_of_if_none_match)
{
    HttpServerRequest listed(head("GET", "/", {{"If-None-Match", R"(W/"1a", "2b")"}}), {});
    // The quotes are part of the search text. "1a" with its quotes is found inside W/"1a", so the
    // weak prefix does not matter, while "1" with its quotes is not found, because an a and not a
    // quote follows the 1.
    EXPECT_TRUE(listed.IsEtagMatch(R"("1a")"));
    EXPECT_FALSE(listed.IsEtagMatch(R"("1")"));
    EXPECT_FALSE(listed.IsEtagMatch(""));
    HttpServerRequest star(head("GET", "/", {{"If-None-Match", "*"}}), {});
    // The star gets no special treatment: it does not contain the tag, so it does not match.
    EXPECT_FALSE(star.IsEtagMatch(R"("1a")"));
    HttpServerRequest none(head("GET", "/", {}), {});
    EXPECT_FALSE(none.IsEtagMatch(R"("1a")"));
}

// What a request knows it lacks must agree with HasField for every name it
// answers without a search, whatever the spelling on the wire, and a field
// written afterwards makes it ask again.
TEST(HttpServerRequest, knows_only_the_asked_fields_it_was_sent_without)
{
    using Asked = HttpServerRequest::Asked;
    const std::vector<std::pair<Asked, std::string>> asked = {
        {Asked::kUpgrade, "Upgrade"},         {Asked::kExpect, "Expect"},
        {Asked::kConnection, "Connection"},   {Asked::kContentType, "Content-Type"},
        {Asked::kAccept, "Accept"},           {Asked::kAcceptEncoding, "Accept-Encoding"},
        {Asked::kIfNoneMatch, "If-None-Match"},
    };
    // Covers no fields, unrelated fields, names in other spellings, and near misses one letter
    // longer or shorter or with another ending. A shortcut that compared only the length or the
    // first letters of a name would fail on the near misses.
    const std::vector<Fields> cases = {
        {},
        {{"Host", "x"}},
        {{"upgrade", "websocket"}, {"CONNECTION", "Upgrade"}},
        {{"expect", "100-continue"}, {"Accept", "*/*"}, {"Accepts", "x"}},
        {{"content-type", "a/b"}, {"Accept-encoding", "gzip"}, {"If-None-Match", "*"}},
        {{"Accept-Encodings", "x"}, {"If-None-Matc", "x"}, {"Content-Typo", "x"}, {"Upgrades", "x"}},
    };
    for (const Fields& fields : cases) {
        HttpServerRequest request(head("GET", "/", fields), {});
        for (const auto& [field, name] : asked) {
            SCOPED_TRACE(name + " among " + std::to_string(fields.size()) + " fields");
            // On a request straight from the wire the answer has to be exact in both directions. A
            // wrong "lacks" would make the server ignore a field the client sent.
            EXPECT_EQ(request.Lacks(field), !request.HasField(name));
            EXPECT_EQ(request.HasAsked(field, name), request.HasField(name));
        }
        // The written field is none of the asked ones, yet every Lacks turns false. False
        // therefore means "not known to be absent, search for it" and not "present".
        request.Set("X-Later", "1");
        for (const auto& [field, name] : asked) {
            EXPECT_FALSE(request.Lacks(field)) << name;
        }
    }
    HttpServerRequest simulated(Uri::Builder("/s", GetDefaultAllocator()), RequestMethod::kGet);
    // A request built from a URI and a method has not been through the wire's fields, so it must
    // not claim to lack any of them.
    EXPECT_FALSE(simulated.Lacks(Asked::kUpgrade));
}

// The reply's own answers for the two names the server asks it for agree
// with HasField after every kind of write, refused ones included.
TEST(HttpServerResponse, knows_when_it_surely_has_no_connection_or_coding_field)
{
    // The `transport` flag picks the setter: SetTransportField may write names such as Connection
    // that SetField refuses to the application.
    struct Write {
        std::string name;
        std::string value;
        bool transport;
    };
    const std::vector<std::vector<Write>> cases = {
        {},
        {{"X-A", "1", false}},
        {{"connection", "close", true}},
        {{"Content-encoding", "gzip", false}},
        {{"Connection", "close", false}},            // refused: reserved
        {{"CONNECTION", "a\r\nb", true}},            // refused: line break
        {{"Connections", "x", false}, {"Content-Encodings", "x", false}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        HttpServerRequest request(head("GET", "/", {}), {});
        HttpServerResponse response(request);
        EXPECT_FALSE(response.HasConnectionField());
        EXPECT_FALSE(response.HasContentEncodingField());
        for (const Write& write : cases[i]) {
            // A refused write throws, and the exception is dropped on purpose: the case is about
            // the flags afterwards, which must not report a field that was never stored.
            try {
                if (write.transport) {
                    response.SetTransportField(write.name, write.value);
                } else {
                    response.SetField(write.name, write.value);
                }
            } catch (const std::exception&) {
            }
        }
        // Compared with the real search instead of a fixed expectation, so each case also covers
        // whether its write was accepted.
        EXPECT_EQ(response.HasConnectionField(), response.HasField("Connection"));
        EXPECT_EQ(response.HasContentEncodingField(), response.HasField("Content-Encoding"));
    }
}

// ---- response, over a real loopback connection ----

struct Exchange {
    // The members are built in declaration order, and each needs the one before: the request takes
    // the link's connection and the response refers to the request. Destruction runs the other
    // way, so the response goes first. Keep that order when adding members.
    explicit Exchange(const Fields& fields, const std::string& method = "GET",
                      const config::Configuration& configuration = config::Configuration("test"))
        : link(configuration), request(head(method, "/r", fields), link.connection), response(request)
    {
    }
    test::Loopback_connection link;
    HttpServerRequest request;
    HttpServerResponse response;
};

// Run by ReplyTablesOutlastExit in a process of its own. A program that
// holds a server in an object of static storage, made before its first
// request, has that object destroyed at exit() after every static the
// requests made since: the server's run thread writes replies until the
// object's end stops it. Here the object's thread writes replies (the
// status changed each time: its line and its reason from the tables) and
// its end lets it write three more before it stops it.
TEST(HttpServerResponse, DISABLED_RepliesWhileExitRuns)
{
    struct Writer {
        Writer()
            : thread([this] {
                  // Made by the thread, after the owner: as a server's replies.
                  Exchange x{Fields{}};
                  for (long i = 0; !stop.load(); ++i) {
                      x.request.Reuse("GET", "/r", net::HttpHeaders(GetDefaultAllocator()));
                      x.response.Reuse();
                      // The loop alternates between 201 and 200, so consecutive replies never
                      // share a status line.
                      x.response.SetStatus(i % 2 == 0 ? 201 : 200);
                      x.response.Send(std::string("x"));
                      // Takes each reply off the link before the round is counted, so `rounds`
                      // counts replies that really arrived and unread data cannot pile up.
                      x.link.read_reply();
                      rounds.fetch_add(1);
                  }
              })
        {
        }
        ~Writer()
        {
            // The target is taken when destruction starts, so the three further replies are
            // written while exit is already running. The wait is limited to ten seconds, after
            // which the thread is told to stop anyway.
            const long until = rounds.load() + 3;
            nx::testing::eventually([&] { return rounds.load() >= until; }, std::chrono::seconds(10));
            stop = true;
            thread.join();
        }
        std::atomic<long> rounds{0};
        std::atomic<bool> stop{false};
        // Declared last because the thread starts in the constructor and uses both atomics at
        // once; they have to be initialized before it runs.
        std::thread thread;
    };
    static Writer writer;
    // Bounded: a thread that never gets going fails the case.
    if (!nx::testing::eventually([] { return writer.rounds.load() >= 3; })) {
        // _Exit skips the destructors of static objects, so ~Writer does not wait here for a
        // thread that made no progress. The non-zero code marks the failure.
        std::_Exit(3);
    }
    // Unlike _Exit, this destroys the static objects, and so runs ~Writer while its thread is
    // still sending. That overlap is what the case is for.
    std::exit(0);
}

// GoogleTest skips names that begin with DISABLED_ in a normal run, so the case above only runs
// when started from here. The name is passed as text and has to be changed along with the test.
TEST(HttpServerResponse, ReplyTablesOutlastExit)
{
    EXPECT_EQ(nx::testing::run_exiting_case("HttpServerResponse.DISABLED_RepliesWhileExitRuns"), "");
}

TEST(HttpServerResponse, sends_once_and_later_sends_write_nothing)
{
    Exchange x{Fields{}};
    auto first = x.response.Send(std::string("one"));
    // A wait of zero seconds only asks whether the future is ready already: Send must have
    // finished by the time it returns, and the ignored second Send must not leave a caller
    // waiting.
    EXPECT_EQ(first.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    auto second = x.response.Send(std::string("two"));
    EXPECT_EQ(second.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    const auto reply = x.link.read_reply();
    EXPECT_EQ(reply.status_line, "HTTP/1.1 200 OK");
    EXPECT_EQ(reply.body, "one");
    EXPECT_EQ(reply.field("Content-Type"), "application/octet-stream");
    // A second reply would show up as unread bytes behind the first. Absence can only be checked
    // for a limited time, here 200 ms.
    EXPECT_EQ(x.link.available_within(std::chrono::milliseconds(200)), 0u);
}

TEST(HttpServerResponse, compresses_from_the_limit_on_with_the_coding_the_client_accepts)
{
    // The limit is inclusive: 1399 bytes stay plain and 1400 are compressed. With equal weights
    // gzip wins even if deflate is listed first; with q=0.2 against q=0.8 deflate wins, and q=0
    // rules a coding out.
    const struct {
        std::size_t size;
        const char* accept;
        const char* coding;
    } cases[] = {
        {1399, "gzip", "identity"},
        {1400, "gzip", "gzip"},
        {1400, "deflate, gzip", "gzip"},
        {1400, "deflate", "deflate"},
        {1400, "br", "identity"},
        {1400, "gzip;q=0", "identity"},
        {1400, "gzip;q=0.2, deflate;q=0.8", "deflate"},
        {1400, "", "<absent>"},
    };
    for (const auto& c : cases) {
        Exchange x(Fields{{"Accept-Encoding", c.accept}});
        const std::string body(c.size, 'b');
        ASSERT_NO_THROW(x.response.Send(body));
        const auto reply = x.link.read_reply();
        EXPECT_EQ(reply.status_line, "HTTP/1.1 200 OK") << c.accept;
        EXPECT_EQ(reply.field("Content-Encoding"), c.coding) << c.size << " " << c.accept;
        // The length counts the bytes on the wire, so for a compressed reply it is the coded size
        // and not that of the original body.
        EXPECT_EQ(reply.field("Content-Length"), std::to_string(reply.body.size()));
        std::string decoded = reply.body;
        if (std::string(c.coding) == "gzip" || std::string(c.coding) == "deflate") {
            const int bits = std::string(c.coding) == "gzip" ? kGzipWindowBits : kDeflateWindowBits;
            ASSERT_EQ(Inflate(reply.body, bits, kMaxRequestBodySize, decoded), InflateResult::kComplete);
        }
        EXPECT_EQ(decoded, body) << c.accept;
    }
}

TEST(HttpServerResponse, a_matching_if_none_match_gets_304_without_a_body)
{
    // The tag is taken from a real reply to the same body, so the case follows whatever way the
    // server makes its tags.
    Exchange probe{Fields{}};
    probe.response.Send(std::string("cached body"));
    const std::string etag = probe.link.read_reply().field("ETag");
    ASSERT_NE(etag, "<absent>");

    Exchange x(Fields{{"If-None-Match", etag}});
    x.response.Send(std::string("cached body"));
    // False is passed where no body follows the head, as here and for HEAD.
    const auto reply = x.link.read_reply(false);
    EXPECT_EQ(reply.status_line, "HTTP/1.1 304 Not Modified");
    EXPECT_EQ(reply.field("Content-Length"), "0");
    EXPECT_EQ(reply.field("ETag"), etag);
    EXPECT_EQ(x.link.available_within(std::chrono::milliseconds(200)), 0u);

    config::Configuration no_cache("test");
    // With caching off the client's tag is ignored and no ETag is sent: the same request now gets
    // the full 200 reply.
    no_cache.SetCaching(false);
    Exchange off(Fields{{"If-None-Match", etag}}, "GET", no_cache);
    off.response.Send(std::string("cached body"));
    const auto plain = off.link.read_reply();
    EXPECT_EQ(plain.status_line, "HTTP/1.1 200 OK");
    EXPECT_FALSE(plain.has("ETag"));
    EXPECT_EQ(plain.body, "cached body");
}

TEST(HttpServerResponse, head_announces_the_length_and_sends_no_body)
{
    Exchange x(Fields{{"Accept-Encoding", "gzip"}}, "HEAD");
    x.response.Send(std::string(5000, 'h'));
    const auto reply = x.link.read_reply(false);
    EXPECT_EQ(reply.field("Content-Encoding"), "gzip");
    // HEAD must announce what a GET would have sent, which is the compressed length and not 5000.
    // The expected value comes from compressing the same text with the same settings.
    EXPECT_EQ(reply.field("Content-Length"), std::to_string(Compress(std::string(5000, 'h'), kGzipWindowBits).size()));
    EXPECT_EQ(x.link.available_within(std::chrono::milliseconds(200)), 0u);
}

TEST(HttpServerResponse, trace_echoes_the_head_but_never_the_credentials)
{
    Exchange x(Fields{{"Cookie", "session=secret"},
                {"Authorization", "Basic c2VjcmV0"},
                {"Proxy-Authorization", "Basic c2VjcmV0"},
                {"X-Probe", "seen"}},
               "TRACE");
    x.response.Send(std::string());
    const auto reply = x.link.read_reply();
    EXPECT_EQ(reply.field("Content-Type"), "message/http");
    // The exact comparison shows that the three credential fields are gone as whole lines, names
    // included, while an ordinary field is echoed.
    EXPECT_EQ(reply.body, "TRACE /r HTTP/1.1\r\nX-Probe: seen\r\n\r\n");
    EXPECT_EQ(reply.body.find("secret"), std::string::npos);
    EXPECT_EQ(reply.body.find("c2VjcmV0"), std::string::npos);
}

TEST(HttpServerResponse, objects_take_the_negotiated_type_with_its_parameters)
{
    Exchange x{Fields{}};
    x.request.SetMediaType("application/json; charset=utf-8");
    x.response.Send(object_with("k", "v"));
    const auto reply = x.link.read_reply();
    EXPECT_EQ(reply.field("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(reply.body, R"({"k":"v"})");

    Exchange plain{Fields{}};
    plain.request.SetMediaType("text/plain");
    // The type and the serializer are set separately: the reply keeps the negotiated text/plain as
    // its Content-Type while the serializer still writes JSON text.
    plain.request.SetSerializer(serialize::SerializerRegistry::Instance().GetAny());
    plain.response.Send(object_with("k", "v"));
    const auto text = plain.link.read_reply();
    EXPECT_EQ(text.status_line, "HTTP/1.1 200 OK");
    EXPECT_EQ(text.field("Content-Type"), "text/plain");
    EXPECT_EQ(text.body, R"({"k":"v"})");

    Exchange unknown{Fields{}};
    // A type set by the application must have a serializer. With none the send throws before
    // anything counts as sent, so the response can still be used for another answer.
    unknown.response.SetField("Content-Type", "application/xml");
    EXPECT_EQ(thrown_text([&] { unknown.response.Send(object_with("k", "v")); }), "Unsupported content-type set");
    EXPECT_FALSE(unknown.response.IsSent());
}

TEST(HttpServerResponse, redirect_framing_fields_and_a_gone_connection)
{
    Exchange x{Fields{}};
    // Both fields frame the body, and the send works out the length itself. A value from the
    // application could contradict the bytes that follow and make the client misread where the
    // reply ends.
    EXPECT_THROW(x.response.SetField("Content-Length", "5"), InvalidArgumentException);
    EXPECT_THROW(x.response.SetField("Transfer-Encoding", "chunked"), InvalidArgumentException);
    x.response.Redirect(Uri::Builder("http://h/a b", GetDefaultAllocator()).ToUri());
    const auto reply = x.link.read_reply();
    EXPECT_EQ(reply.status_line, "HTTP/1.1 307 Temporary Redirect");
    // The space in the path goes out percent-encoded, since a raw one is not valid in a URI.
    EXPECT_EQ(reply.field("Location"), "http://h/a%20b");
    EXPECT_EQ(reply.field("Content-Length"), "0");

    // An empty weak pointer stands for a connection that has already gone: it cannot be locked, so
    // Send has to fail and leave the response unsent.
    auto request = std::make_unique<HttpServerRequest>(head("GET", "/", {}), std::weak_ptr<net::Connection>());
    HttpServerResponse orphan(*request);
    EXPECT_EQ(thrown_text([&] { orphan.Send(std::string("x")); }), "Disconnected");
    EXPECT_FALSE(orphan.IsSent());
}

} // namespace
} // namespace ara::rest::impl

namespace ara::rest::impl {
namespace {

// ---- one request and reply per connection, made ready again ----

// Holds the thread that serializes with it until the test opens the gate.
class Gated_serializer : public serialize::Serializer {
public:
    Gated_serializer(const std::string& type, nx::testing::Gate& gate) : Serializer(type), m_gate(gate) {}
    Pointer<ogm::Object> Deserialize(const std::string&) const override { return {}; }
    Pointer<ogm::Object> Deserialize(std::istream&) const override { return {}; }
    std::string Serialize(const Pointer<ogm::Object>&) const override
    {
        // Only this overload waits at the gate, as it is the one the sender thread reaches through
        // Send. The thread is then held in the middle of a send, before the connection is looked
        // at.
        m_gate.pass();
        return "{}";
    }
    std::string Serialize(const ogm::Object&) const override { return "{}"; }
    void Serialize(std::ostream&, const Pointer<ogm::Object>&) const override {}

private:
    nx::testing::Gate& m_gate;
};

TEST(HttpServerResponse, a_reply_still_sent_by_another_thread_is_left_to_it)
{
    const std::string type = "application/x-held-reply";
    nx::testing::Gate gate;
    auto& registry = serialize::SerializerRegistry::Instance();
    registry.Register(MakePointer<Gated_serializer>(GetDefaultAllocator(), type, gate));
    // The registry is shared by the whole process and the serializer refers to the local gate, so
    // it has to be taken out however the test ends. The guard is declared after the gate and so
    // runs before the gate is destroyed.
    struct Unregister {
        serialize::SerializerRegistry& registry;
        const std::string& type;
        ~Unregister() { registry.Unregister(type); }
    } unregister{registry, type};

    // Declared before the two pointers so that it outlives whatever was allocated from it. The
    // request and the response are the two allocations counted below.
    ogm::testing::Counting_allocator counting;
    auto request = MakePointer<HttpServerRequest>(&counting, head("GET", "/r", {}), std::weak_ptr<net::Connection>());
    auto response = MakePointer<HttpServerResponse>(&counting, *request);
    response->SetField("Content-Type", type);
    // The thread gets a raw pointer because Reclaim empties `response` while the thread is still
    // inside the object.
    HttpServerResponse* held = response.get();
    // The application's thread sends the reply and is held inside the send.
    std::thread sender([held] {
        try {
            held->Send(object_with("a", "b"));
        } catch (const NetworkException&) {
            // No connection: the send fails once it goes on.
        }
    });
    // A failed ASSERT leaves the function early, and destroying a thread that is still joinable
    // ends the process. The gate is opened before the join, or the join would wait for a thread
    // that is itself held. On the normal path the thread has been joined already, hence the
    // joinable check.
    struct Join {
        std::thread& thread;
        nx::testing::Gate& gate;
        ~Join()
        {
            gate.open();
            if (thread.joinable()) {
                thread.join();
            }
        }
    } join{sender, gate};
    // Without this wait Reclaim could run before the sender has entered Send, and the test would
    // not cover a send under way.
    ASSERT_TRUE(gate.wait_held());

    // Not ours while the send is under way: both go to the sender.
    EXPECT_FALSE(HttpServerResponse::Reclaim(response, request));
    // Both pointers come back empty although Reclaim returned false: the caller has lost its
    // ownership and must make a new pair. The count of two below shows that nothing has been freed
    // yet.
    EXPECT_FALSE(response);
    EXPECT_FALSE(request);
    EXPECT_EQ(counting.outstanding(), 2u);

    // The sender frees both when it leaves.
    gate.open();
    sender.join();
    EXPECT_EQ(counting.outstanding(), 0u);
    EXPECT_EQ(counting.mismatches(), 0u);
}

TEST(HttpServerResponse, a_reply_made_ready_again_answers_as_a_fresh_one)
{
    Exchange x(Fields{{"Accept-Encoding", "gzip"}});
    // The first request's reply: its own status, reason, fields and coding.
    x.response.SetStatus(404);
    x.response.SetReason("Gone Fishing");
    x.response.SetField("X-First", "1");
    x.response.Send(std::string(2000, 'a'));
    const auto first = x.link.read_reply();
    EXPECT_EQ(first.status_line, "HTTP/1.1 404 Gone Fishing");
    EXPECT_EQ(first.field("Content-Encoding"), "gzip");

    net::HttpHeaders fields(GetDefaultAllocator());
    fields.emplace_back("Host", "x");
    // Method, target and all fields are replaced. The old Accept-Encoding has to go with them, as
    // it would otherwise decide the coding of the next reply.
    x.request.Reuse("POST", "/second?q=1", std::move(fields));
    EXPECT_EQ(x.request.GetMethod(), RequestMethod::kPost);
    EXPECT_EQ(x.request.GetUri().ToString(false), "/second?q=1");
    EXPECT_EQ(x.request.NumFields(), 1u);
    EXPECT_FALSE(x.request.HasField("Accept-Encoding"));
    x.response.Reuse();
    EXPECT_FALSE(x.response.IsSent());
    EXPECT_EQ(x.response.NumFields(), 0u);
    x.response.Send(std::string(2000, 'b'));
    const auto second = x.link.read_reply();
    EXPECT_EQ(second.status_line, "HTTP/1.1 200 OK");
    EXPECT_FALSE(second.has("X-First"));
    // At 2000 bytes the body is over the compression limit, so only the missing Accept-Encoding of
    // the second request keeps it plain.
    EXPECT_FALSE(second.has("Content-Encoding"));
    EXPECT_EQ(second.body, std::string(2000, 'b'));
}

TEST(HttpServerResponse, made_fields_take_their_place_by_name_and_that_of_a_field_of_their_name)
{
    Exchange x{Fields{}};
    x.response.SetField("A-First", "1");
    // The application's own tag is replaced, not sent beside the made one: the field keeps its
    // place but takes the made value and the spelling "ETag". The lookup of "etag" below finds
    // nothing because the reply's names are compared by exact case.
    x.response.SetField("etag", "\"the application's\"");
    x.response.SetField("X-Last", "2");
    x.response.Send(std::string("body"));
    const auto reply = x.link.read_reply();
    const std::string etag = MakeEtag("body");
    EXPECT_EQ(reply.field("etag"), "<absent>");
    EXPECT_EQ(reply.field("ETag"), etag);
    EXPECT_EQ(x.response.ToString(), "HTTP/1.1 200 OK\r\nA-First: 1\r\nContent-Length: 4\r\n"
                                     "Content-Type: application/octet-stream\r\nETag: " +
                                         etag + "\r\nX-Last: 2\r\n\r\n");
}

// A connection's replies mostly repeat the head of the one before but for
// its length and ETag, and the head is kept from one to the next: whatever
// one reply changes of it must show in that reply, and what it drops must
// not linger in the next.
TEST(HttpServerResponse, each_reply_made_ready_again_writes_its_own_head)
{
    using Wire = std::map<std::string, std::string, std::less<>>;
    // Adds the fields the send makes by itself to those a step expects. `fields` is a copy, so the
    // shared expectations stay as they are; an empty body gets no ETag.
    const auto framing = [](const std::string& body, Wire fields) {
        fields["Content-Length"] = std::to_string(body.size());
        fields["Content-Type"] = "application/octet-stream";
        if (!body.empty()) {
            fields["ETag"] = MakeEtag(body);
        }
        return fields;
    };
    const auto both = [](HttpServerResponse& r) {
        r.SetField("X-B", "b");
        r.SetField("A-A", "a");
    };
    struct Step {
        const char* what;
        std::function<void(HttpServerResponse&)> change;
        std::string body;
        std::string status_line;
        Wire fields;
    };
    const Wire one{{"X-A", "1"}};
    const Wire two{{"X-B", "b"}, {"A-A", "a"}};
    // The order matters: each step is judged against the head the one before it left behind, so
    // moving or dropping a step changes what its neighbours cover. "three!" and "three?" have the
    // same length, so between those two replies Content-Length stays while the ETag has to change.
    const std::vector<Step> steps = {
        {"first", [](HttpServerResponse& r) { r.SetField("X-A", "1"); }, "one", "HTTP/1.1 200 OK", one},
        {"the same fields, another body", [](HttpServerResponse& r) { r.SetField("X-A", "1"); }, "three!",
         "HTTP/1.1 200 OK", one},
        {"another value, a body of the same length", [](HttpServerResponse& r) { r.SetField("X-A", "2"); }, "three?",
         "HTTP/1.1 200 OK", {{"X-A", "2"}}},
        {"a value changed through a found field",
         [](HttpServerResponse& r) {
             r.SetField("X-A", "2");
             // Writes through the iterator, past SetField, right after setting the value the
             // previous reply had. A kept head that only watched SetField would send the old 2.
             r.FindField("X-A")->second = "3";
         },
         "three!", "HTTP/1.1 200 OK", {{"X-A", "3"}}},
        {"a value changed through the fields",
         [](HttpServerResponse& r) {
             r.SetField("X-A", "3");
             // The same through the references GetFields hands out: the field is first set to the
             // previous reply's 3 and then changed to 4 in place.
             for (auto& [name, value] : r.GetFields()) {
                 if (name == "X-A") {
                     value = "4";
                 }
             }
         },
         "three!", "HTTP/1.1 200 OK", {{"X-A", "4"}}},
        {"the field dropped", [](HttpServerResponse&) {}, "three!", "HTTP/1.1 200 OK", {}},
        {"two fields", both, "three!", "HTTP/1.1 200 OK", two},
        {"another status",
         [&](HttpServerResponse& r) {
             both(r);
             r.SetStatus(201);
         },
         "three!", "HTTP/1.1 201 Created", two},
        {"a reason of its own",
         [&](HttpServerResponse& r) {
             both(r);
             r.SetStatus(201);
             r.SetReason("Made Here");
         },
         "three!", "HTTP/1.1 201 Made Here", two},
        {"the table's reason again",
         [&](HttpServerResponse& r) {
             // The status is the same as in the step before, but the custom reason must not
             // survive Reuse, so the line returns to "Created".
             both(r);
             r.SetStatus(201);
         },
         "three!", "HTTP/1.1 201 Created", two},
        {"no body, so no ETag", both, "", "HTTP/1.1 200 OK", two},
        {"a body again", both, "one", "HTTP/1.1 200 OK", two},
    };
    // One exchange serves every step: a fresh response each time would have no earlier head to
    // keep.
    Exchange x{Fields{}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        x.request.Reuse("GET", "/r", net::HttpHeaders(GetDefaultAllocator()));
        x.response.Reuse();
        // Set first, as the reply before had it: every field it kept is
        // then taken again before the change, which alone tells them apart.
        x.response.SetField("Content-Type", "application/octet-stream");
        step.change(x.response);
        x.response.Send(step.body);
        const auto reply = x.link.read_reply();
        EXPECT_EQ(reply.status_line, step.status_line);
        // The whole set of fields is compared, so a field left over from an earlier step fails as
        // surely as a missing one. The order on the wire is not checked here.
        EXPECT_EQ(reply.fields, framing(step.body, step.fields));
        EXPECT_EQ(reply.body, step.body);
    }
}

} // namespace
} // namespace ara::rest::impl
