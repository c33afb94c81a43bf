/*
 * Checks the client library's REST requests, first through static helpers that build queries,
 * clean JSON text and read redirects, then through whole exchanges with Python peers. In the
 * fixture a request goes to the registry first and follows at most one redirect to the service,
 * and the records the peers print show what each side received. The test thread must be inside the
 * network namespace before its client sends, because the registry's address is the same in every
 * test. The closing tests run the media example behind a redirecting registry and check the peers'
 * own record output.
 */
#include "sfw/client/ClientLib.h"

#include "client_test_support.h"
#include "log_capture_channel.h"

#include <Poco/Net/HTTPResponse.h>
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

namespace {

using Wexa::Client::ClientLib;

constexpr uint16_t servicePort = 8081;

// Starts from value-initialized parameters and sets the ones these tests depend on; a test that
// needs another bound changes its own copy before it builds the client.
ClientLib::ClientLibParameters parameters(const std::string& useragent = "sfw-client-test/1")
{
    ClientLib::ClientLibParameters params{};
    params.useragent = useragent;
    params.timeoutBeforePingServiceRegistry = 60000;
    params.countConnectService_Retry = 4;
    params.delayConnectService_Retry = 100;
    return params;
}

TEST(CreateQueryTest, table)
{
    struct Case {
        std::string uri, fields;
        uint8_t level;
        std::string filter, expected;
    };
    // The first part after the path is joined with "?" and later ones with "&". Level 0 leaves
    // $expand out, a "$fields=" already present is not doubled, and an empty URI stays empty
    // whatever else is given. The level is an eight-bit type, so 255 also shows that it is written
    // as a number and not as a character.
    const Case cases[] = {
        {"svc/res", "", 0, "", "/svc/res"},
        {"/svc/res", "name,uri", 0, "", "/svc/res?$fields=name,uri"},
        {"/svc/res", "$fields=name", 0, "", "/svc/res?$fields=name"},
        {"/svc/res", "name", 2, "name=a", "/svc/res?$fields=name&$expand=2&name=a"},
        {"/svc/res", "", 255, "", "/svc/res?$expand=255"},
        {"/svc/res", "", 0, "name=a", "/svc/res?name=a"},
        {"", "name", 2, "name=a", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ClientLib::createQuery(c.uri, c.fields, c.level, c.filter), c.expected) << c.uri;
    }
}

TEST(CleanJsonStringTest, removes_record_separators_between_values_only)
{
    // A separator inside a string value is data and must stay. In the third case the quote is
    // escaped, so the string goes on and the separator in it is kept; in the fourth the backslash
    // itself is escaped, so the quote does end the string and the separator after it is removed.
    const struct {
        std::string in, out;
    } cases[] = {
        {"\x1e{\"a\":1}\x1e", "{\"a\":1}"},
        {"{\"a\":\"x\x1ey\"}", "{\"a\":\"x\x1ey\"}"},
        {"{\"a\":\"q\\\"\x1e\"}\x1e", "{\"a\":\"q\\\"\x1e\"}"},
        {"{\"a\":\"\\\\\"\x1e}", "{\"a\":\"\\\\\"}"},
        {"", ""},
    };
    for (const auto& c : cases) {
        // The text is changed in place, so each case works on a copy.
        std::string text = c.in;
        ClientLib::cleanJsonString(text);
        EXPECT_EQ(text, c.out);
    }
}

TEST(RedirectionTest, answers_that_name_a_target)
{
    // Starts as false, so the first check shows that the call sets it. An empty URI with true
    // means there is nothing to follow; an empty one with false means a redirect without a target.
    bool ok = false;
    EXPECT_EQ(ClientLib::redirectionOf(307, "http://[::1]:81/a?b=1", true, "", ok).toString(), "http://[::1]:81/a?b=1");
    EXPECT_TRUE(ok);
    // A 307 that gives no location is not an error: the answer is then used as it stands.
    EXPECT_TRUE(ClientLib::redirectionOf(307, "", false, "", ok).empty());
    EXPECT_TRUE(ok);
    // For status 300 the target is in the body, and the first entry's address is taken; the empty
    // second entry does no harm.
    EXPECT_EQ(ClientLib::redirectionOf(300, "", false, R"({"data":[{"hostAddress":"http://h:1/p"},{}]})", ok)
                  .toString(),
              "http://h:1/p");
    EXPECT_TRUE(ClientLib::redirectionOf(300, "", false, R"({"data":[]})", ok).empty());
    EXPECT_FALSE(ok);
    // The status decides, so a location that comes with 200 is ignored. The flag was false from
    // the call before and must be set to true again.
    EXPECT_TRUE(ClientLib::redirectionOf(200, "http://h/", true, "", ok).empty());
    EXPECT_TRUE(ok);
    // An entry without an address, a body that is no object, broken JSON and a scheme other than
    // http each throw instead of clearing the flag.
    for (const std::string& refused :
         {std::string(R"({"data":[{"name":"x"}]})"), std::string("[1]"), std::string("{"),
          std::string(R"({"data":[{"hostAddress":"ftp://h/"}]})")}) {
        EXPECT_ANY_THROW(ClientLib::redirectionOf(300, "", false, refused, ok)) << refused;
    }
    // A location must be an absolute http address; https and a bare path are both refused.
    EXPECT_ANY_THROW(ClientLib::redirectionOf(307, "https://h/", true, "", ok));
    EXPECT_ANY_THROW(ClientLib::redirectionOf(307, "/relative", true, "", ok));
}

// The registry and the service as python peers on [::1] in a namespace of
// the test's own (the registry's port 80 is fixed).
class ClientRestTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        NX_SKIP_IF_MISSING(sfw_client_test::missing_peers());
        space = nx::testing::Net_namespace::create();
        if (!space) {
            NX_SKIP_MISSING("a network namespace of its own (root and ip)");
        }
        // Moves this thread into the namespace, which threads it creates afterwards inherit. The
        // client in the test body therefore reaches the peers and not the host's own port 80.
        space->enter_this_thread();
        peer = sfw_client_test::start_peer(*space, "http", servicePort);
        // A fatal failure in SetUp keeps the test body from running, so the tests can use the peer
        // without checking it.
        ASSERT_TRUE(peer);
    }

    // What the peers received, once they have printed at least `count` records.
    std::vector<Poco::JSON::Object::Ptr> requests(size_t count = 0) const
    {
        // The result of the wait is dropped on purpose: after a time-out the records are returned
        // as they are, and the caller's size check fails with the real number. A count of 0 does
        // not wait.
        nx::testing::eventually([&] { return sfw_client_test::records(*peer).size() >= count; });
        return sfw_client_test::records(*peer);
    }

    // Declared before the peer, so the peer's process object is destroyed first, while the
    // namespace object still exists.
    std::optional<nx::testing::Net_namespace> space;
    std::unique_ptr<nx::testing::Child_process> peer;
    sfw_client_test::App_queue queue;
};

TEST_F(ClientRestTest, one_redirect_followed_with_the_headers_sent_on_both_legs)
{
    ClientLib client(&queue, parameters());
    Poco::Net::HTTPResponse response;
    std::string body;
    ASSERT_TRUE(client.sendRequest(response, body, "POST", "/one/res", "{\"v\":1}"));
    EXPECT_EQ(response.getStatus(), 200);
    Poco::JSON::Parser parser;
    const auto echo = parser.parse(body).extract<Poco::JSON::Object::Ptr>();
    EXPECT_EQ(echo->getValue<std::string>("path"), "/one/res");
    EXPECT_EQ(echo->getValue<std::string>("body"), "{\"v\":1}");
    // One record from each leg, in the order of arrival.
    const auto seen = requests(2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0]->getValue<std::string>("server"), "registry");
    EXPECT_EQ(seen[1]->getValue<std::string>("server"), "service");
    for (const auto& request : seen) {
        const auto headers = request->getObject("headers");
        EXPECT_EQ(headers->getValue<std::string>("Content-Type"), "application/json; charset=utf-8");
        EXPECT_EQ(headers->getValue<std::string>("Accept"), "application/json");
        EXPECT_EQ(headers->getValue<std::string>("User-Agent"), "sfw-client-test/1");
        // {"v":1} is 7 bytes long; the second leg must send the body again in full and not just
        // repeat the headers.
        EXPECT_EQ(headers->getValue<std::string>("Content-Length"), "7");
        EXPECT_EQ(request->getValue<std::string>("body"), "{\"v\":1}");
    }
}

TEST_F(ClientRestTest, without_user_agent_no_header_is_sent)
{
    ClientLib client(&queue, parameters(""));
    Poco::Net::HTTPResponse response;
    std::string body;
    ASSERT_TRUE(client.sendRequest(response, body, "GET", "/one/x", ""));
    // Waits for both legs, so the redirected request is checked for the header as well.
    for (const auto& request : requests(2)) {
        EXPECT_FALSE(request->getObject("headers")->has("User-Agent"));
    }
}

TEST_F(ClientRestTest, a_second_redirect_is_a_failure_and_is_not_followed)
{
    sfw_util_test::Framework_log_capture log;
    ClientLib client(&queue, parameters());
    Poco::Net::HTTPResponse response;
    std::string body;
    EXPECT_FALSE(client.sendRequest(response, body, "GET", "/twice/x", ""));
    const auto seen = requests(2);
    // The registry saw /twice/x and the service /again; a third record would mean that the second
    // redirect had been followed.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1]->getValue<std::string>("path"), "/again");
    EXPECT_EQ(log.count("refusing a second redirect to http://[::1]:8081/final"), 1u);
    EXPECT_EQ(log.count("Redirecting to ::1:8081/again"), 1u);
}

TEST_F(ClientRestTest, a_300_answer_with_a_host_address_is_followed)
{
    ClientLib client(&queue, parameters());
    Poco::Net::HTTPResponse response;
    std::string body;
    ASSERT_TRUE(client.sendRequest(response, body, "GET", "/multi/a", ""));
    // The request was for /multi/a, so /multi/x in the echo can only have come from the address in
    // the 300 answer.
    EXPECT_NE(body.find("\"/multi/x\""), std::string::npos) << body;
    ASSERT_EQ(requests(2).size(), 2u);
}

TEST_F(ClientRestTest, refusals_and_statuses)
{
    sfw_util_test::Framework_log_capture log;
    ClientLib client(&queue, parameters());
    // The requests column is what the peers should receive: 1 even for refused redirects, since
    // the first leg is sent before its answer can be judged. Statuses up to 399 succeed and 400
    // fails, yet its body is still handed back. An empty body means that it is not compared.
    const struct {
        std::string uri;
        bool result;
        size_t requests;
        std::string body;
    } cases[] = {
        {"/multiempty", false, 1, ""},
        {"/multinohost", false, 1, ""},
        {"/https/x", false, 1, ""},
        {"/nolocation", true, 1, "moved"},
        {"/status/202", true, 1, "status 202"},
        {"/status/399", true, 1, "status 399"},
        {"/status/400", false, 1, "status 400"},
        {"status/201", true, 1, "status 201"},
    };
    // The peers' records pile up over the loop, so the expected number is a running sum, 8 after
    // the last case.
    size_t total = 0;
    for (const auto& c : cases) {
        Poco::Net::HTTPResponse response;
        std::string body;
        EXPECT_EQ(client.sendRequest(response, body, "GET", c.uri, ""), c.result) << c.uri;
        if (!c.body.empty()) {
            EXPECT_EQ(body, c.body) << c.uri;
        }
        total += c.requests;
        EXPECT_EQ(requests(total).size(), total) << c.uri;
    }
    EXPECT_EQ(log.count("Warning: sendRequest: relative path may not be supported!"), 1u);
    EXPECT_EQ(log.count("Error: sendRequest: sending request /multinohost: "), 1u);
    EXPECT_EQ(log.count("Error: sendRequest: sending request /https/x: "), 1u);
    EXPECT_EQ(log.count("Error: sendRequest: GET /status/400 -> 400 "), 1u);

    Poco::Net::HTTPResponse response;
    std::string body;
    EXPECT_FALSE(client.sendRequest(response, body, "GET", "", ""));
    EXPECT_EQ(log.count("Error: sendRequest: empty uri specified!"), 1u);
    // The sum has not moved: an empty URI is refused before anything is sent.
    EXPECT_EQ(requests(total).size(), total);
}

TEST_F(ClientRestTest, a_name_with_query_characters_finds_only_itself)
{
    sfw_util_test::Framework_log_capture log;
    ClientLib client(&queue, parameters());
    // The peer searches as the services do ("%" any run, "," a list), and
    // answers "500" before "50%".
    for (const char* name : {"a&b", "50%", "x#y", "a", "x"}) {
        const Poco::JSON::Object::Ptr element = client.findElementByName("/svc/items", name);
        ASSERT_FALSE(element.isNull()) << name;
        EXPECT_EQ(element->getValue<std::string>("name"), name);
    }
    // Matches of the service's wildcard or list that bear another name are
    // no answer; "a,b" is searched as "a" or "b" and so cannot be found.
    for (const char* name : {"none", "5%", "%", "a,b"}) {
        EXPECT_TRUE(client.findElementByName("/svc/items", name).isNull()) << name;
    }
    EXPECT_EQ(log.count("Info: findElementByName: returned nullptr"), 4u);
    const auto element = client.getResourceElement("/svc/items?name=a");
    ASSERT_FALSE(element.isNull());
    // Unlike the search by name, this call returns the whole answer, with its matches in the
    // "data" array.
    EXPECT_EQ(element->getArray("data")->size(), 1u);
}

TEST_F(ClientRestTest, a_body_over_the_bound_fails_the_request)
{
    sfw_util_test::Framework_log_capture log;
    ClientLib::ClientLibParameters small = parameters();
    small.maxResponseBodyBytes = 4096;
    ClientLib bounded(&queue, small);
    ClientLib client(&queue, parameters());
    const struct {
        // A reference, so both clients are used in place, one with the small bound and one with
        // the default.
        ClientLib& client;
        std::string uri;
        bool result;
    } cases[] = {
        {bounded, "/big/4096", true},
        {bounded, "/big/4097", false},
        {client, "/big/" + std::to_string(ClientLib::DEFAULT_MAX_RESPONSE_BODY_BYTES), true},
        {client, "/big/" + std::to_string(ClientLib::DEFAULT_MAX_RESPONSE_BODY_BYTES + 1), false},
    };
    for (const auto& c : cases) {
        Poco::Net::HTTPResponse response;
        std::string body;
        EXPECT_EQ(c.client.sendRequest(response, body, "GET", c.uri, ""), c.result) << c.uri;
        // Cutting the 5 characters of "/big/" leaves the size asked for, so "/big/4096" expects
        // 4096. A refused body must come back empty, not cut off at the bound.
        EXPECT_EQ(body.size(), c.result ? std::stoul(c.uri.substr(5)) : 0u) << c.uri;
    }
    EXPECT_EQ(log.count("Error: sendRequest: sending request /big/4097: "), 1u);
    EXPECT_EQ(log.count("response body over 4096 bytes"), 1u);
}

TEST_F(ClientRestTest, an_answer_that_drips_ends_at_the_exchange_deadline)
{
    sfw_util_test::Framework_log_capture log;
    ClientLib::ClientLibParameters params = parameters();
    // This limit covers the whole exchange, so bytes that keep arriving do not extend it.
    params.requestDeadlineMs = 1000;
    ClientLib client(&queue, params);
    Poco::Net::HTTPResponse response;
    std::string body;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.sendRequest(response, body, "GET", "/drip", ""));
    const auto took = std::chrono::steady_clock::now() - started;
    // Each byte comes well within the receive time-out (30 s), the whole
    // answer would take 100 s.
    EXPECT_GE(took, std::chrono::milliseconds(1000));
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_EQ(log.count("Error: sendRequest: sending request /drip: "), 1u);
}

TEST_F(ClientRestTest, no_registry_is_a_failure_within_the_connect_bound)
{
    // With the peer gone nothing in the namespace answers at the registry's address.
    peer.reset();
    sfw_util_test::Framework_log_capture log;
    ClientLib client(&queue, parameters());
    Poco::Net::HTTPResponse response;
    std::string body;
    EXPECT_FALSE(client.sendRequest(response, body, "GET", "/one/x", ""));
    EXPECT_EQ(log.count("Error: sendRequest: sending request /one/x: "), 1u);
    // The failed request shows as a null result here and not as an exception.
    EXPECT_TRUE(client.getResourceElement("/one/x").isNull());
}

} // namespace

namespace {

// The media example (the data model's media service) behind a registry that
// sends every request on to it: its search reads "%" as a wildcard.
TEST(ClientRestMediaTest, a_name_with_a_wildcard_character_finds_only_that_name_at_the_media_example)
{
    NX_SKIP_IF_MISSING(sfw_client_test::missing_peers());
    auto space = nx::testing::Net_namespace::create();
    if (!space) {
        NX_SKIP_MISSING("a network namespace of its own (root and ip)");
    }
    // The prefix starts the process inside the namespace, which this thread itself enters only
    // further down.
    std::vector<std::string> command = space->exec_prefix();
    command.insert(command.end(), {SFW_MEDIA_EXAMPLE, std::to_string(servicePort)});
    nx::testing::Child_process media(command);
    // Waits until the service listens; otherwise the first redirect could lead to a port that is
    // not open yet.
    ASSERT_TRUE(media.wait_for_output("media service: listening on [::1]:" + std::to_string(servicePort) + "\n"))
        << media.output() << media.errors();
    auto registry = sfw_client_test::start_peer(*space, "redirect", servicePort);
    ASSERT_TRUE(registry);
    space->enter_this_thread();
    sfw_client_test::App_queue queue;
    ClientLib client(&queue, parameters());

    // The service itself answers "Ra%" with "Ramones" and "Random Access Memories".
    const Poco::JSON::Object::Ptr wide = client.getResourceElement("/media/albums?name=Ra%25");
    ASSERT_TRUE(wide);
    ASSERT_TRUE(wide->isArray("data"));
    EXPECT_GE(wide->getArray("data")->size(), 2u);

    EXPECT_TRUE(client.findElementByName("/media/albums", "Ra%").isNull());
    // The service would read this as a list of two names; no single album is called that, so
    // nothing may be returned.
    EXPECT_TRUE(client.findElementByName("/media/albums", "Ramones,Revolver").isNull());
    for (const char* name : {"Ramones", "Random Access Memories"}) {
        const Poco::JSON::Object::Ptr album = client.findElementByName("/media/albums", name);
        ASSERT_TRUE(album) << name;
        EXPECT_EQ(album->getValue<std::string>("name"), name);
    }
}

// The peers record what their server threads see, several at once: each
// record must stay one line that reads as JSON.
TEST(ClientPeersTest, records_emitted_from_eight_threads_at_once_are_each_one_readable_line)
{
    // Loads the peer script as a module to use its emit function. The argument list is replaced
    // before the module runs, so that it finds its own arguments there. Eight threads with 2000
    // records each make 16000 lines.
    const char* const script = R"(
import importlib.util, sys, threading
spec = importlib.util.spec_from_file_location("peers", sys.argv[1])
sys.argv = [sys.argv[1], "none", "0"]
peers = importlib.util.module_from_spec(spec)
spec.loader.exec_module(peers)
def emit_many(n):
    for i in range(2000):
        peers.emit({"server": "thread %d" % n, "value": i})
threads = [threading.Thread(target=emit_many, args=(n,)) for n in range(8)]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
)";
    nx::testing::Child_process peer({"/usr/bin/python3", "-c", script, sfw_client_test::peer_script()});
    // The output is read only after the process has ended, so a partly written last line cannot be
    // mistaken for a broken record.
    ASSERT_TRUE(peer.wait_for_exit());
    ASSERT_TRUE(peer.exited_with(0)) << peer.errors();
    std::istringstream lines(peer.output());
    std::string line;
    std::size_t readable = 0;
    std::size_t unreadable = 0;
    while (std::getline(lines, line)) {
        try {
            Poco::JSON::Parser parser;
            // Two records run together or one cut apart fail to parse or lack "value", and the
            // exception counts the line as unreadable.
            parser.parse(line).extract<Poco::JSON::Object::Ptr>()->getValue<int>("value");
            ++readable;
        } catch (const Poco::Exception&) {
            ++unreadable;
        }
    }
    // Both counts are needed: a lost record lowers the first without raising the second.
    EXPECT_EQ(readable, 16000u);
    EXPECT_EQ(unreadable, 0u);
}

} // namespace
