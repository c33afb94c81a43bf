// A Poco server on [::1] that answers a 30-object fixture through this
// library's request, filter, entity tag and response, asked with curl and
// read with jq and python3, as a client of a framework service would.

#include "sfw/rest/Command/HttpRequest.h"
#include "sfw/rest/Command/HttpResponse.h"
#include "sfw/rest/Command/QueryFilterJSON.h"
#include "sfw/rest/Command/WebSocketRequestObject.h"
#include "sfw/rest/Command/WebSocketResponseObject.h"
#include "sfw/rest/Http/WexaHttpCacheHandler.h"

#include "Http/HTTPEncoderDecoder.h"

#include "nx/testing/child_process.h"
#include "nx/testing/skip.h"
#include "nx/testing/temp_dir.h"

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/WebSocket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

namespace {

using namespace Wexa::Command;

// The handler gives this bound to both the codec and the request. A body of 70000 bytes is over it
// (65536), and so is a small gzip body that inflates past it.
constexpr std::streamsize maxBody = 64 * 1024;

// Builds the 30 items that the expected values below are counted from. Seven and 30 share no
// factor, so k takes each value from 0 to 29 once: i = 0, 1, 2, 5 gives k = 0, 7, 14, 5.
Poco::JSON::Array::Ptr fixture()
{
    Poco::JSON::Array::Ptr array = new Poco::JSON::Array;
    for (int i = 0; i < 30; ++i) {
        // Stored out of order; sizes repeat so the second sort key counts.
        const int k = (i * 7) % 30;
        // The text is 36 characters and a terminator. The two-digit k is zero-padded, so ids
        // sorted as text are also in the order of k, which the expected sorts rely on.
        char id[40];
        std::snprintf(id, sizeof id, "00000000-0000-0000-0000-0000000000%02d", k);
        Poco::JSON::Object::Ptr item = new Poco::JSON::Object;
        item->set("id", std::string(id));
        // Eleven and 30 share no factor either, so the names are distinct but run in another order
        // than the ids: k = 1 is item11, k = 3 is item3. As text, item10 sorts before item2.
        item->set("name", "item" + std::to_string((k * 11) % 30));
        item->set("uri", "/svc/res/" + std::string(id));
        // Sizes 0 and 1 occur eight times each, 2 and 3 seven times each, so a sort by size alone
        // leaves ties.
        item->set("size", k % 4);
        Poco::JSON::Array::Ptr tags = new Poco::JSON::Array;
        // Five tags, so that a slice with offset 1 and limit 2 (t1, t2) leaves out items at both
        // ends.
        for (int t = 0; t < 5; ++t) {
            tags->add("t" + std::to_string(t));
        }
        item->set("tags", tags);
        Poco::JSON::Object::Ptr owner = new Poco::JSON::Object;
        owner->set("id", "o" + std::to_string(k % 3));
        owner->set("name", "owner");
        owner->set("uri", "/svc/owners/o");
        // The member that $expand=0 is expected to drop; id, name and uri stay.
        owner->set("phone", "555");
        item->set("owner", owner);
        array->add(item);
    }
    return array;
}

// Answers one request from an array that all handlers share. It only reads the array, since two
// server threads may be in here at once and TearDown() compares the array with its first state.
class Handler : public Poco::Net::HTTPRequestHandler {
public:
    explicit Handler(const Poco::JSON::Array::Ptr& data) : m_data(data) {}

    // The checks run from the outside in: body status, then path, then method. A body that is too
    // large thus gets 413 even when its path is invalid too.
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override
    {
        // Comes before the codec and the request object, because the WebSocket constructor answers
        // the handshake itself and then takes over the connection.
        if (request.getURI() == "/ws") {
            serveWebSocket(request, response);
            return;
        }
        Wexa::Net::HTTPEncoderDecoder codec(request, response, maxBody);
        const HttpRequest rest(request, codec, maxBody);
        HttpResponse answer;
        if (rest.getBodyStatus() != Poco::Net::HTTPResponse::HTTP_OK) {
            // The rest of a refused body is read (up to a bound) before the
            // answer, so that closing does not reset the connection under
            // the client's feet.
            if (rest.getBodyStatus() != Poco::Net::HTTPResponse::HTTP_LENGTH_REQUIRED) {
                // A 411 is kept out of this: Poco reads a POST body with neither length nor
                // chunking up to the end of the connection, so ignore() would wait for a client
                // that is itself waiting for the answer.
                request.stream().ignore(4 * 1024 * 1024);
            }
            // Some of the body may still be unread; on a kept connection it would be taken for the
            // next request.
            response.setKeepAlive(false);
            answer = HttpResponse::createError(rest.getBodyStatus(), "");
        } else if (!rest.getUrlPath().isValid()) {
            // An empty message makes createError() fill in the default text of the status, here
            // "invalid request".
            answer = HttpResponse::createError(Poco::Net::HTTPResponse::HTTP_BAD_REQUEST, "");
        } else if (rest.getType() == HttpRequest::POST) {
            // A POST echoes its JSON object, which shows the tests what was left after decoding. A
            // body that is not a JSON object gives null here and so a 400.
            const auto body = rest.asJson();
            answer = body ? HttpResponse(Poco::Net::HTTPResponse::HTTP_OK, ResponseObject(body))
                          : HttpResponse::createError(Poco::Net::HTTPResponse::HTTP_BAD_REQUEST, "");
        } else if (rest.getType() == HttpRequest::GET || rest.getType() == HttpRequest::HEAD) {
            // HEAD builds the same page as GET, so that its Content-Length is the one a GET would
            // have; only the final send() leaves the body out.
            Poco::JSON::Array::Ptr out = new Poco::JSON::Array;
            Poco::JSON::Object::Ptr paging;
            QueryFilterJSON().filterJSONArrayByQuery(*m_data, rest, *out, paging);
            answer.setDataFromArray(out, paging);
        } else {
            answer = HttpResponse::createError(Poco::Net::HTTPResponse::HTTP_NOT_IMPLEMENTED, "");
        }
        // Errors skip the cache handler and carry no entity tag. For a success it sets the ETag
        // header, so it has to run before anything is sent, and when If-None-Match matches it also
        // sets status 304.
        if (answer.isSuccess() &&
            Wexa::Net::WexaHttpCacheHandler::handleRequest(request, response, answer) ==
                Wexa::Net::HTTPCacheHandler::CONTENT_UNCHANGED) {
            // The status is already 304, so only the headers go out and the page that was built is
            // dropped.
            response.setContentLength(0);
            response.send();
            return;
        }
        answer.send(response, codec, rest.getType() == HttpRequest::HEAD);
    }

private:
    // Each text frame is one message: a malformed one is answered as a bad
    // subscription, a "data" message with its page of the fixture, any
    // other with its acknowledgement.
    void serveWebSocket(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response)
    {
        // Throws when the request is not a websocket upgrade.
        Poco::Net::WebSocket socket(request, response);
        // A client silent for 10 seconds makes receiveFrame() throw, which ends the handler and
        // frees its thread, one of only two.
        socket.setReceiveTimeout(Poco::Timespan(10, 0));
        // Also the largest message accepted: Poco throws on a frame whose payload does not fit the
        // buffer.
        char buffer[4096];
        while (true) {
            int flags = 0;
            const int size = socket.receiveFrame(buffer, sizeof buffer, flags);
            // The opcode is masked out first because the flags also hold the final-fragment bit,
            // so a plain comparison with the close opcode would fail.
            if (size <= 0 || (flags & Poco::Net::WebSocket::FRAME_OP_BITMASK) == Poco::Net::WebSocket::FRAME_OP_CLOSE) {
                break;
            }
            // The length is passed on because receiveFrame() does not terminate the text in the
            // buffer.
            const WebSocketRequestObject message(std::string(buffer, static_cast<size_t>(size)));
            std::string answer;
            if (!message.isValid()) {
                // The answer is built from the invalid message too. It repeats the event when one
                // could be read; for text that is not JSON the event is empty.
                answer = WebSocketResponseObject(message, WebSocketResponseObject::badData, "").toJsonString();
            } else if (message.getType() == WebSocketRequestObject::TYPE_DATA) {
                Poco::JSON::Array::Ptr page = new Poco::JSON::Array;
                Poco::JSON::Object::Ptr paging;
                // The message itself serves as the query: the criteria come from its event, as in
                // "/svc/res?$limit=2&$sortby=-id".
                QueryFilterJSON().filterJSONArrayByQuery(*m_data, message, *page, paging);
                WebSocketResponseObject data(message, page);
                data.setPaging(paging);
                answer = data.toJsonString();
            } else {
                answer = WebSocketResponseObject(message).toJsonString();
            }
            socket.sendFrame(answer.data(), static_cast<int>(answer.size()), Poco::Net::WebSocket::FRAME_TEXT);
        }
    }

    // Shared with the factory, the fixture class and the other handlers, not a copy; a change made
    // through it would show in later answers.
    Poco::JSON::Array::Ptr m_data;
};

class Factory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    explicit Factory(const Poco::JSON::Array::Ptr& data) : m_data(data) {}
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override
    {
        // Poco's server deletes the handler once the request is served.
        return new Handler(m_data);
    }

private:
    Poco::JSON::Array::Ptr m_data;
};

// Gives each test a server of its own on a free port and a temp folder in which the shell lines
// leave files for one another. Tests ask through get() or sh() and compare text; TearDown() then
// checks that serving left the data as it was.
class HttpHarness : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Checked before anything is started, so a machine without the tools leaves m_server null.
        for (const char* tool : {"curl", "jq", "python3"}) {
            if (nx::testing::find_program(tool).empty()) {
                NX_SKIP_MISSING(std::string(tool) + " is not installed");
            }
        }
        m_data = fixture();
        std::ostringstream text;
        m_data->stringify(text, 0, -1);
        // The state that TearDown() compares with, taken before a request can reach the data.
        m_before = text.str();
        // Port 0 lets the system choose a free port, so test processes can run side by side. The
        // number can be read only once the socket is bound.
        Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("[::1]:0"));
        m_port = socket.address().port();
        // The server takes ownership of the params, so they are not deleted here.
        auto* params = new Poco::Net::HTTPServerParams;
        params->setMaxThreads(2);
        m_server = std::make_unique<Poco::Net::HTTPServer>(new Factory(m_data), socket, params);
        m_server->start();
    }

    void TearDown() override
    {
        // TearDown() runs even when SetUp() stopped early, and then there is no server to stop.
        if (m_server) {
            // Stopped before the comparison, so that no new connection is served while the data is
            // written out.
            m_server->stopAll(true);
            std::ostringstream text;
            m_data->stringify(text, 0, -1);
            EXPECT_EQ(text.str(), m_before) << "the served data was changed";
        }
    }

    // The single quotes keep the shell from expanding $limit or splitting at &, so a target must
    // not hold a single quote itself.
    std::string url(const std::string& target) const
    {
        return "'http://[::1]:" + std::to_string(m_port) + target + "'";
    }

    // Runs a shell line in the temp folder and returns its standard output.
    std::string sh(const std::string& line)
    {
        nx::testing::Child_process child({"/bin/sh", "-c", "cd " + m_dir.path() + " && " + line});
        EXPECT_TRUE(child.wait_for_exit(std::chrono::seconds(20))) << line;
        // The status of a pipeline is that of its last command, so a failure further left shows in
        // the output that the tests compare.
        EXPECT_TRUE(child.exited_with(0)) << line << "\n" << child.errors();
        std::string out = child.output();
        // Strips only the newlines at the end, as $(...) does; those between lines stay and count
        // in comparisons.
        while (!out.empty() && out.back() == '\n') {
            out.pop_back();
        }
        return out;
    }

    // The filter is put in single quotes, so it must not hold any. With -g curl takes the brackets
    // of [::1] literally, and -c has jq print each result on one line, ready for a text
    // comparison.
    std::string get(const std::string& target, const std::string& jq = ".")
    {
        return sh("/usr/bin/curl -sS -g " + url(target) + " | jq -c '" + jq + "'");
    }

    Poco::JSON::Array::Ptr m_data;
    std::string m_before;
    nx::testing::Temp_dir m_dir{"sfw_rest_http_"};
    Poco::UInt16 m_port = 0;
    std::unique_ptr<Poco::Net::HTTPServer> m_server;
};

// The keys are in alphabetical order because Poco's JSON object keeps them sorted.
const std::string invalid = R"({"code":400,"message":"invalid request","status":"error"})";

TEST_F(HttpHarness, DefaultPageAndPrefix)
{
    // Without $limit a page holds 25 items, so 30 items make two pages.
    EXPECT_EQ(get("/svc/res", "[(.data|length), .paging.totalPages, .paging.total, .status]"), "[25,2,30,\"ok\"]");
    // The fixture is stored out of order, so this holds only if the filter sorts by id by default.
    EXPECT_EQ(get("/svc/res", "[.data[].id] == ([.data[].id]|sort)"), "true");
    // The timestamp is deleted because the two answers are made at different times.
    EXPECT_EQ(get("/svc/res", "del(.timestamp)"), get("/api/v1/svc/res", "del(.timestamp)"));
    // Five items are left after the first 25, and the link back starts at 25 - 25 = 0.
    EXPECT_EQ(get("/svc/res?$offset=25", "[(.data|length), .paging.previous]"),
              R"([5,"/svc/res?$limit=25&$offset=0"])");
}

TEST_F(HttpHarness, CriteriaTable)
{
    // One page with all 30 items. The expected values are worked out from it by jq, so sorting,
    // slicing and selecting are checked by a second implementation.
    sh("/usr/bin/curl -sS -g " + url("/svc/res?$limit=100") + " > all.json");
    struct Case {
        std::string query, served, expected;
    };
    // Each row has a query, a jq filter for its answer, and the expected value. Offset -3 counts
    // from the end: 30 - 3 = 27, so limit 2 gives items 27 and 28. Limit 500 is cut to 100. "%25"
    // is an encoded %, so item1% matches item1 and item10 to item19. Objects are built with their
    // keys in alphabetical order, because the text is compared and the server sends them so.
    const Case cases[] = {
        {"$offset=-3&$limit=2", "[.data[].id]", "[.data|sort_by(.id)|.[27,28].id]"},
        {"$limit=0", "[.data, .paging]", R"([[],{"total":30}])"},
        {"$limit=500", "[(.data|length), .paging.limit]", "[30,100]"},
        {"$sortby=-size,name", "[.data[].id]", "[.data|sort_by(-.size, .name)|.[0:25][].id]"},
        {"$sortby=name&$limit=100", "[.data[].name]", "[.data|sort_by(.name)[].name]"},
        {"$fields=tags($offset:1,$limit:2)&$limit=1", ".data[0]",
         ".data|sort_by(.id)|.[0]|{id,name,tags:.tags[1:3],uri}"},
        {"$expand=0&$limit=1", ".data[0].owner", ".data|sort_by(.id)|.[0].owner|{id,name,uri}"},
        {"size=2&$limit=100", "[.data[].id]", "[.data|sort_by(.id)[]|select(.size==2).id]"},
        {"$q=item1%25&$limit=100", "[.data[].id]", "[.data|sort_by(.id)[]|select(.name|startswith(\"item1\")).id]"},
    };
    for (const Case& c : cases) {
        const std::string served = get("/svc/res?" + c.query, c.served);
        // An expectation that starts with [ and never mentions .data is a literal, such as
        // [30,100]; the others are jq filters to run on all.json.
        const std::string expected =
            c.expected.front() == '[' && c.expected.find(".data") == std::string::npos
                ? c.expected
                : sh("jq -c '" + c.expected + "' all.json");
        EXPECT_EQ(served, expected) << c.query;
    }
    // Nothing is compared here: the answers only have to be readable by jq, and TearDown() checks
    // that these queries left the data alone.
    for (const std::string query : {"$offset=-3&$limit=2", "$expand=0", "$expand=owner", "$fields=tags", "$q=x"}) {
        get("/svc/res?" + query);
    }
}

TEST_F(HttpHarness, DefaultAnswerUnchangedAfterShapingRequests)
{
    // The comma before the timestamp goes with it, which works because the key sorts last, after
    // data, paging and status.
    const std::string strip = R"( | sed -E 's/,"timestamp":[0-9]+//')";
    const std::string first = sh("/usr/bin/curl -sS -g " + url("/svc/res") + strip);
    // These queries cut down nested objects and arrays. If the filter cut the shared ones instead
    // of copies, the next default answer would lack them.
    for (const std::string query :
         {"$expand=0", "$expand=1", "$expand=owner", "$fields=tags($offset:1,$limit:2)", "$fields=owner&$expand=0"}) {
        sh("/usr/bin/curl -sS -g -o /dev/null " + url("/svc/res?" + query));
        EXPECT_EQ(sh("/usr/bin/curl -sS -g " + url("/svc/res") + strip), first) << query;
    }
}

TEST_F(HttpHarness, InvalidRequestsGetTheExactBody)
{
    // Among the rules broken are a sort without a key, a limit that is no number, an empty name
    // between commas, an escape that cannot be decoded and a criterion given twice.
    for (const std::string target : {"/svc/res?$sortby=", "/svc/res?$limit=x", "/svc/res?$expand=7",
                                     "/svc/res?$fields=a,,b", "/svc/res/notauuid", "/svc/res?a=%zz", "/svc/%zz",
                                     "/svc/id?x=1", "/svc/res?$offset=1&$offset=2"}) {
        // The status is printed right after the body, so one comparison covers both.
        EXPECT_EQ(sh("/usr/bin/curl -sS -g -w ' %{http_code}' " + url(target)), invalid + " 400") << target;
    }
}

TEST_F(HttpHarness, EntityTagsAndNotModified)
{
    // Saves headers and body of the same answer, since another request would carry another
    // timestamp. The carriage returns are removed first, or one would stay at the end of the tag.
    const std::string headers = sh("/usr/bin/curl -sS -g -D headers.txt -o body.json " + url("/svc/res") +
                                   " && tr -d '\\r' < headers.txt | sed -n 's/^ETag: //p'");
    ASSERT_FALSE(headers.empty());
    // Works the tag out independently: the decimal Adler-32 of the body without its timestamp
    // member.
    const std::string adler = sh(
        "/usr/bin/python3 -c \"import re,zlib;b=open('body.json','rb').read();"
        "print(zlib.adler32(re.sub(rb',\\\"timestamp\\\":[0-9]+',b'',b)))\"");
    EXPECT_EQ(headers, adler);
    // This answer has a timestamp of its own; it still matches because the tag leaves the time
    // out.
    EXPECT_EQ(sh("/usr/bin/curl -sS -g -o /dev/null -w '%{http_code}' -H 'If-None-Match: " + headers + "' " +
                 url("/svc/res")),
              "304");
    EXPECT_EQ(sh("/usr/bin/curl -sS -g -o /dev/null -w '%{http_code}' -H 'If-None-Match: 1' " + url("/svc/res")),
              "200");
}

TEST_F(HttpHarness, CodingsBothWaysChunkedAndHead)
{
    const std::string plain = get("/svc/res?$limit=3", "del(.timestamp)");
    EXPECT_EQ(sh("/usr/bin/curl -sS -g -H 'Accept-Encoding: gzip' " + url("/svc/res?$limit=3") +
                 " | gzip -dc | jq -c 'del(.timestamp)'"),
              plain);
    // zlib.decompress() expects the zlib header and checksum, so a raw deflate stream would fail
    // here.
    EXPECT_EQ(sh("/usr/bin/curl -sS -g -H 'Accept-Encoding: deflate' " + url("/svc/res?$limit=3") +
                 " | /usr/bin/python3 -c 'import sys,zlib;sys.stdout.write(zlib.decompress(sys.stdin.buffer.read())"
                 ".decode())' | jq -c 'del(.timestamp)'"),
              plain);

    // The same JSON plain, as gzip and in zlib format, for the three uploads below. The folder
    // lasts for the whole test, so later lines find the files.
    sh("printf '{\"name\":\"posted\",\"n\":[1,2,3]}' > body.json && gzip -c body.json > body.gz && "
       "/usr/bin/python3 -c \"import zlib;open('body.z','wb').write(zlib.compress(open('body.json','rb').read()))\"");
    const std::string echoed = R"({"n":[1,2,3],"name":"posted"})";
    // With --data-binary curl sends a POST and leaves the bytes as they are.
    EXPECT_EQ(sh("/usr/bin/curl -sS -g -H 'Content-Encoding: gzip' -H 'Content-Type: application/json' "
                 "--data-binary @body.gz " + url("/svc/res") + " | jq -c .data"),
              echoed);
    // No JSON content type is given here, so the body is parsed whatever type curl declares by
    // default.
    EXPECT_EQ(sh("/usr/bin/curl -sS -g -H 'Content-Encoding: deflate' --data-binary @body.z " + url("/svc/res") +
                 " | jq -c .data"),
              echoed);
    EXPECT_EQ(sh("/usr/bin/curl -sS -g -H 'Transfer-Encoding: chunked' --data-binary @body.json " + url("/svc/res") +
                 " | jq -c .data"),
              echoed);

    // The GET's downloaded size is what the HEAD's Content-Length has to equal. The timestamps
    // differ in value but not in number of digits.
    const std::string length = sh("/usr/bin/curl -sS -g -o body.bin -w '%{size_download}' " + url("/svc/res"));
    const std::string head = sh("/usr/bin/curl -sS -g -I " + url("/svc/res") +
                                " | tr -d '\\r' | sed -n 's/^Content-Length: //p'");
    EXPECT_EQ(head, length);
    EXPECT_EQ(sh("/usr/bin/curl -sS -g -I -o /dev/null -w '%{size_download}' " + url("/svc/res")), "0");
}

TEST_F(HttpHarness, BodiesAreBounded)
{
    // 1 MiB of zeros inflates past the 64 KiB bound.
    sh("head -c 1048576 /dev/zero | gzip -c > bomb.gz && head -c 70000 /dev/zero | tr '\\0' 'a' > big.txt");
    // The upload itself is only about a kilobyte, so the bound must be applied to the inflated
    // bytes.
    EXPECT_EQ(sh("/usr/bin/curl -sS -g -w ' %{http_code}' -H 'Content-Encoding: gzip' --data-binary @bomb.gz " +
                 url("/svc/res")),
              R"({"code":413,"message":"request entity too large","status":"error"} 413)");
    EXPECT_EQ(sh("/usr/bin/curl -sS -g -w ' %{http_code}' --data-binary @big.txt " + url("/svc/res")),
              R"({"code":413,"message":"request entity too large","status":"error"} 413)");

    // A POST with neither length nor chunking: 411, nothing waited for.
    Poco::Net::StreamSocket socket(Poco::Net::SocketAddress("::1", m_port));
    // If the server did wait for a body, the read would throw after 10 seconds instead of hanging
    // the test.
    socket.setReceiveTimeout(Poco::Timespan(10, 0));
    // Written by hand because curl adds a length or chunking to every body it posts.
    const std::string request = "POST /svc/res HTTP/1.1\r\nHost: x\r\n\r\n";
    socket.sendBytes(request.data(), static_cast<int>(request.size()));
    char buffer[512] = {};
    const int got = socket.receiveBytes(buffer, sizeof buffer - 1);
    ASSERT_GT(got, 0);
    // Twelve characters are just the version and the status code.
    EXPECT_EQ(std::string(buffer, 12), "HTTP/1.1 411");
}

TEST_F(HttpHarness, WebsocketMessages)
{
    // The "|| echo no" keeps the exit status 0 when the import fails; otherwise sh() would report
    // a failure before the skip.
    if (sh("/usr/bin/python3 -c 'import websockets' 2>/dev/null && echo yes || echo no") != "yes") {
        NX_SKIP_MISSING("python3-websockets is not installed");
    }
    // The script sends one message at a time and prints each answer on a line of its own. For the
    // data message it prints a summary instead, as that answer is long.
    nx::testing::write_file(m_dir.file("ws.py"), R"(import asyncio, json, sys, websockets
messages = [
    '{"type":"subscribe","event":"/svc/res"}',
    '{"type":"subscribe","event":"/svc/res","interval":1.5}',
    '{"type":"subscribe","event":"/svc/res","autosubscribe":"true"}',
    '{"type":"subscribe","event":"/svc/res","updatelimit":-5}',
    '{"type":"unsubscribe","event":"/svc/res?$limit=2"}',
    'not json',
]
async def main():
    async with websockets.connect("ws://[::1]:%s/ws" % sys.argv[1]) as ws:
        for m in messages:
            await ws.send(m)
            print(await ws.recv())
        await ws.send('{"type":"data","event":"/svc/res?$limit=2&$sortby=-id"}')
        data = json.loads(await ws.recv())
        print(len(data["data"]), data["data"][0]["id"], data["paging"]["total"], data["status"], "type" in data)
asyncio.run(main())
)");
    const std::string bad = R"({"code":400,"event":"/svc/res","message":"Bad subscription.","type":"error"})";
    // In the order sent: a subscription, three refused for a fractional interval, a flag given as
    // text and a negative limit, an unsubscription, and text that is not JSON. The last line is
    // the data answer: two items, highest id first, a total of 30 in spite of the limit, and no
    // type member.
    EXPECT_EQ(sh("/usr/bin/python3 ws.py " + std::to_string(m_port)),
              R"({"event":"/svc/res","status":"ok","type":"subscribe"})"
              "\n" + bad + "\n" + bad + "\n" + bad + "\n" +
                  R"({"event":"/svc/res?$limit=2","status":"ok","type":"unsubscribe"})"
                  "\n" R"({"code":400,"event":"","message":"Bad subscription.","type":"error"})"
                  "\n2 00000000-0000-0000-0000-000000000029 30 ok False");
}

}  // namespace
