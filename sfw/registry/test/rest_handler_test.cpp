// The registry's REST front through a real server on [::1]:80 in a network
// namespace of the test's own, asked with curl: registration, the list,
// redirects, searches (four finds on the link), removal by owner only, the
// capability check, and requests while the registry stops.

#include "registry_client.h"
#include "registry_rig.h"

#include "log_capture_channel.h"
#include "nx/testing/gate.h"
#include "nx/testing/netns.h"
#include "nx/testing/skip.h"
#include "nx/testing/wait.h"
#include "sd_wire.h"
#include "test_rounds.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeParser.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Timestamp.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace {

using namespace sfw_registry_test;

// Returns a null pointer when the body does not parse or its top level is not an object, because
// extract then throws a Poco exception as well. Callers assert on the pointer before they use it,
// so an empty or plain text body shows up as a failed expectation and not as an exception that
// leaves the test.
Poco::JSON::Object::Ptr jsonOf(const Reply& reply)
{
    try {
        return Poco::JSON::Parser().parse(reply.body).extract<Poco::JSON::Object::Ptr>();
    } catch (const Poco::Exception&) {
        return nullptr;
    }
}

// Builds the text by hand, without escaping: `extra` goes in just before the closing brace and so
// must start with its own comma, as in `,"owner":"me"`. The port is an int so that values beyond
// 16 bits, such as 70000, can be sent too.
std::string service(const std::string& name, int port, const std::string& extra = "")
{
    return R"({"name":")" + name + R"(","port":)" + std::to_string(port) +
           R"(,"description":"test service","versions":["1.0"])" + extra + "}";
}

// The id at the end of a Location URL.
std::string idOf(const Reply& reply)
{
    const std::string location = reply.header("Location");
    return location.substr(location.rfind('/') + 1);
}

// The network namespace is made once and shared by the tests of the suite, while the registry
// inside it is built anew for each withRegistry call, so records, markers and counters start from
// nothing each time.
class RegistryRest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // May leave `space` empty when the namespace cannot be made; SetUp checks that before a
        // test dereferences it.
        space = registry_namespace();
    }
    static void TearDownTestSuite() { space.reset(); }

    void SetUp() override
    {
        if (!space) {
            NX_SKIP_MISSING("a network namespace with a dummy link (CAP_NET_ADMIN and the ip tool)");
        }
        // request() does not report a missing curl or nsenter by itself: it returns a Reply with
        // `ran` false and status 0. Checking here turns that into a skip instead of a row of
        // puzzling status mismatches.
        if (nx::testing::find_program("curl").empty()) {
            NX_SKIP_MISSING("curl");
        }
        if (nx::testing::find_program("nsenter").empty()) {
            NX_SKIP_MISSING("nsenter");
        }
    }

    // Runs `body` on a thread inside the namespace, with a fresh registry.
    void withRegistry(const std::function<void(Registry_rig&)>& body)
    {
        // Entering a namespace changes the calling thread, so this is done on a thread that ends
        // with the test, and the thread that runs gtest stays where it was. request() names the
        // namespace by the id of the thread that calls it, so requests must come from this thread
        // or from threads started by it, which inherit its namespace.
        std::thread inside([&] {
            space->enter_this_thread();
            Registry_rig rig;
            // An ASSERT in here returns from the lambda alone: `body` is then not run, the rig is
            // torn down, and the test function goes on after withRegistry with the failure
            // recorded. The same holds for assertions inside the bodies that the tests pass in.
            ASSERT_TRUE(rig.ready()) << "discovery " << rig.discoveryStarted << ", websockets "
                                     << rig.websocketsReady << ", server " << rig.serverStarted;
            body(rig);
        });
        // Joining here keeps the caller's locals, which `body` usually captures by reference,
        // alive for as long as the thread uses them.
        inside.join();
    }

    static std::optional<nx::testing::Net_namespace> space;
    // A member of the fixture, so it captures before the rig is built and until after the rig is
    // gone.
    sfw_util_test::Framework_log_capture log;
};

std::optional<nx::testing::Net_namespace> RegistryRest::space;

// `status` is the HTTP status and `code` the number inside the JSON body. The two may differ: a
// PUT with an empty body is answered with status 400 and code 403.
void expectError(const Reply& reply, int status, int code, const std::string& message, const std::string& what)
{
    EXPECT_EQ(status, reply.status) << what << "\n" << reply.body;
    const auto json = jsonOf(reply);
    // Leaves this function only, before the null pointer would be used; the calling test continues
    // with its next check.
    ASSERT_TRUE(json) << what << ": " << reply.body;
    EXPECT_EQ("error", json->getValue<std::string>("status")) << what;
    EXPECT_EQ(code, json->getValue<int>("code")) << what;
    EXPECT_EQ(message, json->getValue<std::string>("message")) << what;
}

TEST_F(RegistryRest, RegistrationAnswersCreatedWithLocationAndAgainTheSame)
{
    withRegistry([&](Registry_rig& rig) {
        const Reply first = request("PUT", "/svc", service("svc", 8080), owner);
        ASSERT_TRUE(first.ran);
        EXPECT_EQ(201, first.status) << first.body;
        const std::string id = idOf(first);
        // The port is part of the URL even though 80 is the default for http.
        EXPECT_EQ("http://[::1]:80/" + id, first.header("Location"));
        EXPECT_TRUE(rig.store->getService(id).second);
        EXPECT_EQ(std::vector<std::string>{"svc registered"}, rig.host.markers());
        // The capability question carries the name and port from the body and the protocol "wexa",
        // whereas the entry for the event memory in the refusal test says "http".
        const auto asked = rig.cache->last();
        EXPECT_EQ("svc", asked.service);
        EXPECT_EQ(8080, asked.port);
        EXPECT_EQ("wexa", asked.protocol);

        // The same name and port from the same client lead to the record that is already there:
        // same Location, and the store still counts one. A different port would make a second
        // record, as the redirect test shows.
        const Reply again = request("PUT", "/svc", service("svc", 8080), owner);
        EXPECT_EQ(201, again.status);
        EXPECT_EQ(first.header("Location"), again.header("Location"));
        EXPECT_EQ(1u, rig.store->count());
        EXPECT_EQ(1u, log.count("Notice: processPutRequest: Service already exists. "));

        // Letter case of the path is not the name's; no versions: stored,
        // not announced.
        EXPECT_EQ(201, request("PUT", "/Other", service("other", 8081), owner).status);
        const Reply quiet = request("PUT", "/quiet", R"({"name":"quiet","port":8082,"description":"","versions":[]})", owner);
        EXPECT_EQ(201, quiet.status);
        EXPECT_EQ(1u, log.count("Debug: Failed to add Service with UUID \"" + idOf(quiet) +
                                "\" (quiet) to Service Discovery: No Versions provided!"));
        // The three are svc, other and quiet; the repeated PUT of svc added none.
        EXPECT_EQ(3u, rig.store->count());
    });
}

// Each refusal is answered to the client, which sends as many as it likes:
// none of them is a line at warning priority or above.
TEST_F(RegistryRest, RefusedRegistrationsAndRootRequests)
{
    const auto severeLines = [this] {
        std::size_t severe = 0;
        for (const auto& line : log.channel().lines()) {
            // Poco numbers its priorities from the most severe upwards, fatal being 1 and warning
            // 4, so "warning or worse" is a less-or-equal comparison.
            severe += line.priority <= Poco::Message::PRIO_WARNING ? 1 : 0;
        }
        return severe;
    };
    withRegistry([&](Registry_rig& rig) {
        // Drops what the start of the rig logged, so that the counts below concern the requests
        // alone.
        log.channel().clear();
        const struct {
            std::string method;
            std::string target;
            std::optional<std::string> body;
            int status;
            int code;
            std::string message;
        } cases[] = {
            {"PUT", "/other", service("svc", 8080), 400, 400, "mismatch of service name in URI and ServiceObject."},
            {"PUT", "/svc", R"({"name":null,"port":8080,"description":"d","versions":["1.0"]})", 400, 400,
             "mismatch of service name in URI and ServiceObject."},
            {"PUT", "/svc", R"({"name":"svc","port":"8080","description":"d","versions":["1.0"]})", 400, 400,
             "no valid service port"},
            {"PUT", "/svc", service("svc", 70000), 400, 400, "no valid service port"},
            {"PUT", "/svc", service("svc", 8080, R"(,"serviceCategories":["a=b"])"), 400, 400,
             "Service could not register. Invalid serviceCategories."},
            {"PUT", "/svc", R"({"name":"svc","port":8080,"description":"d","versions":["one"]})", 400, 400,
             "Service could not register. Invalid versions."},
            {"PUT", "/svc", R"({"name":"svc","port":8080,"description":"d"})", 400, 400,
             "Service could not register. Not a valid ServiceObject."},
            {"PUT", "/svc", R"({"name":"svc","port":8080,"versions":["1.0"]})", 400, 400, "description is missing"},
            {"PUT", "/svc", service("svc", 8080, R"(,"owner":"me")"), 400, 400,
             "Service could not register. Not a valid ServiceObject."},
            {"PUT", "/svc", "{", 400, 400, "bad json content"},
            {"PUT", "/svc", "", 400, 403, "No ServiceObject attached."},
            {"PUT", "/svc/id", service("svc", 8080), 400, 403,
             "Service could not register. Please specify a service (path depth 1)."},
            {"PATCH", "/", std::nullopt, 403, 403,
             "No other operations than GET, PUT and DELETE are allowed on root-level"},
            {"POST", "/", service("svc", 8080), 403, 403,
             "No other operations than GET, PUT and DELETE are allowed on root-level"},
            {"DELETE", "/", std::nullopt, 400, 403, "Service could not be deleted. UUID is invalid."},
            {"GET", "/a/b/c/d", std::nullopt, 400, 400, "invalid uri"},
        };
        // The cases share one registry and each must leave the store empty. They come from the
        // owner's ports, an identified client, and the scripted cache allows offers by default, so
        // a refusal is due to the request itself.
        for (const auto& c : cases) {
            expectError(request(c.method, c.target, c.body, owner), c.status, c.code, c.message,
                        c.method + " " + c.target + " " + c.body.value_or(""));
        }
        EXPECT_EQ(0u, rig.store->count());
        EXPECT_EQ(0u, log.count("Critical:"));

        // The same DELETE on the root is answered 400 in the table above; with the If-None-Match
        // header it gets 412 and no body, so the precondition is decided first.
        const Reply precondition = request("DELETE", "/", std::nullopt, owner, {"-H", "If-None-Match: 1"});
        EXPECT_EQ(412, precondition.status);
        EXPECT_EQ("", precondition.body);
        EXPECT_EQ(1u, log.count("Debug: HTTP Cache Requests are only allowed for GET and HEAD requests."));
        EXPECT_EQ(0u, severeLines());

        // Sent from no chosen port range, so as an unidentified client: the preflight is answered
        // without knowing who asks.
        const Reply preflight = request("OPTIONS", "/svc", std::nullopt, std::nullopt,
                                        {"-H", "Origin: http://example", "-H", "Access-Control-Request-Method: PUT"});
        EXPECT_TRUE(preflight.status == 200 || preflight.status == 204) << preflight.status;
        EXPECT_NE(std::string::npos, preflight.header("Access-Control-Allow-Methods").find("PATCH"));

        const Reply marked = request("GET", "/logPerformance");
        EXPECT_EQ(200, marked.status);
        const auto status = jsonOf(marked);
        ASSERT_TRUE(status);
        EXPECT_EQ("ok", status->getValue<std::string>("status"));
        EXPECT_TRUE(status->has("timestamp"));
        EXPECT_FALSE(status->has("data"));
        const Reply reset = request("GET", "/resetPerformance");
        EXPECT_EQ(200, reset.status);
        EXPECT_EQ("", reset.body);
    });
}

// A forbidden offer is refused each time; the warning and the entry of the
// event memory come once per client until it may offer, however often it
// asks, and another client gets its own.
TEST_F(RegistryRest, CapabilityRefusalIsForbiddenAndGoesToTheEventMemory)
{
    withRegistry([&](Registry_rig& rig) {
        // `allow` is atomic because this thread sets it while the server's request threads read
        // it.
        rig.cache->allow = false;
        for (int i = 0; i < 5; ++i) {
            expectError(request("PUT", "/svc", service("svc", 8080), owner), 403, 403,
                        "Service could not register. Rights missing in Capability Cache.", "refused");
        }
        // Five refusals, one entry. The address in it is the registry's external one, not the
        // [::1] that the request was sent to.
        auto entries = rig.host.eventLogs();
        ASSERT_EQ(1u, entries.size());
        EXPECT_EQ("svc", entries[0].service);
        EXPECT_EQ("http", entries[0].protocol);
        EXPECT_EQ(externalAddress, entries[0].address);
        EXPECT_EQ(8080, entries[0].port);
        const std::string said = "Warning: Writing 'Ereignisspeicher' for forbidden Service offer regarding \"svc\" @ "
                                 "[fd00::78]:8080 !";
        EXPECT_EQ(1u, log.count(said));

        EXPECT_EQ(403, request("PUT", "/svc", service("svc", 8080), stranger).status);
        EXPECT_EQ(2u, rig.host.eventLogs().size()) << "another client";
        rig.cache->allow = true;
        // An accepted offer by the owner, even of another service, ends the owner's silence: of
        // the three refusals that follow, the first is reported again. That makes three entries:
        // owner, stranger, owner.
        EXPECT_EQ(201, request("PUT", "/other", service("other", 8081), owner).status);
        rig.cache->allow = false;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(403, request("PUT", "/svc", service("svc", 8080), owner).status);
        }
        EXPECT_EQ(3u, rig.host.eventLogs().size()) << "said again once it could offer";
        EXPECT_EQ(3u, log.count(said));

        // Without a cache nobody may offer.
        ApplicationServices::unregisterService<Wexa::CapabilityCache::ICapabilityCache>();
        EXPECT_EQ(403, request("PUT", "/svc", service("svc", 8080), owner).status);
        // The one record is "other", registered while the cache allowed it.
        EXPECT_EQ(1u, rig.store->count());
    });
}

TEST_F(RegistryRest, ListIdHeadAndEntityTags)
{
    withRegistry([&](Registry_rig& rig) {
        // Twenty-six services, s100 to s125: one more than a page of the list holds without
        // $limit, so that the page (25) and the total (26) can be told apart.
        for (int i = 0; i < 26; ++i) {
            const std::string name = "s" + std::to_string(100 + i);
            ASSERT_EQ(201, request("PUT", "/" + name, service(name, 9000 + i), owner).status);
        }
        const Reply list = request("GET", "/");
        ASSERT_EQ(200, list.status);
        const auto json = jsonOf(list);
        ASSERT_TRUE(json);
        EXPECT_EQ(25u, json->getArray("data")->size());
        EXPECT_EQ(26, json->getObject("paging")->getValue<int>("total"));
        // %25 is the percent sign in URL encoding, so the filter reads s1% and matches s100 to
        // s125. With $limit=30 all 26 fit on one page. The path also shows that the list answers
        // under /api/v1/.
        const auto all = jsonOf(request("GET", "/api/v1/?$limit=30&name=s1%25"));
        ASSERT_TRUE(all);
        EXPECT_EQ(26u, all->getArray("data")->size());

        const Reply head = request("HEAD", "/");
        EXPECT_EQ(200, head.status);
        EXPECT_EQ("", head.body);
        // Comparable because nothing was registered between the two requests: HEAD announces the
        // length of the body that GET would send.
        EXPECT_EQ(list.header("Content-Length"), head.header("Content-Length"));

        const std::string tag = list.header("ETag");
        ASSERT_FALSE(tag.empty());
        // The tag stays valid as long as the list is unchanged, so it has to be sent back before
        // anything else is registered or removed.
        const Reply unchanged = request("GET", "/", std::nullopt, std::nullopt, {"-H", "If-None-Match: " + tag});
        EXPECT_EQ(304, unchanged.status);
        EXPECT_EQ("", unchanged.body);

        for (const char* target : {"/id", "/$id"}) {
            const Reply id = request("GET", target);
            EXPECT_EQ(200, id.status);
            EXPECT_EQ(rig.store->getId().toString(), id.body);
            // rfind with position 0 can match at the start only, so this tests for a prefix and
            // lets a charset parameter follow the type.
            EXPECT_EQ(0u, id.header("Content-Type").rfind("text/plain", 0)) << id.header("Content-Type");
        }
    });
}

TEST_F(RegistryRest, RedirectsToOneOrOffersSeveral)
{
    withRegistry([&](Registry_rig& rig) {
        ASSERT_EQ(201, request("PUT", "/svc", service("svc", 8080), owner).status);
        // curl is run without -L, so the reply seen here is the redirect itself; nothing has to
        // listen on port 8080. Path and query are carried over to the service's address unchanged.
        const Reply one = request("GET", "/svc/res?x=1");
        EXPECT_EQ(307, one.status);
        EXPECT_EQ("http://[::1]:8080/svc/res?x=1", one.header("Location"));
        EXPECT_EQ("", one.body);
        int zone = 0;
        const Poco::DateTime expires = Poco::DateTimeParser::parse(Poco::DateTimeFormat::HTTP_FORMAT,
                                                                   one.header("Expires"), zone);
        // The difference is in microseconds and the division cuts off the fraction. The header
        // itself has whole seconds and some time passes on the way, hence a range of 6 to 8 and
        // not one exact value.
        const auto ahead = (expires.timestamp() - Poco::Timestamp()) / Poco::Timespan::SECONDS;
        EXPECT_GE(ahead, 6) << one.header("Expires");
        EXPECT_LE(ahead, 8) << one.header("Expires");

        // Same name, other port: a second record beside the first. With two candidates the
        // registry no longer picks one but answers 300 with both in "data". The request spells the
        // name in capitals and still finds them.
        ASSERT_EQ(201, request("PUT", "/svc", service("svc", 8090), owner).status);
        const Reply several = request("GET", "/SVC/res");
        EXPECT_EQ(300, several.status);
        const auto json = jsonOf(several);
        ASSERT_TRUE(json);
        const auto data = json->getArray("data");
        ASSERT_EQ(2u, data->size());
        EXPECT_FALSE(several.header("Expires").empty());
        // The two questions stem from the two registrations; neither GET has added one.
        EXPECT_EQ(2, rig.cache->asked.load()) << "a redirect asks no capability";
    });
}

TEST_F(RegistryRest, UnknownNameStartsASearchOfFourFinds)
{
    // Opened before the registry starts so that no find can pass unseen, and declared outside the
    // lambda so that it outlasts the rig.
    sd_test::Link_capture wire(*space, externalLink);
    ASSERT_TRUE(wire.ok());
    withRegistry([&](Registry_rig&) {
        // HEAD on the unknown name comes first and must not start a search: if it did, its finds
        // would add to those counted below.
        const Reply head = request("HEAD", "/absent/x");
        EXPECT_EQ(404, head.status);
        const Reply search = request("GET", "/absent/x");
        EXPECT_EQ(202, search.status);
        EXPECT_EQ("2", search.header("Retry-After"));
        EXPECT_EQ("", search.body);
        // Waits for at least four rather than exactly four, so that a fifth arriving between two
        // polls ends the wait and is then caught by the exact count below.
        EXPECT_TRUE(nx::testing::eventually([&] { return wire.entries(externalAddress, "absent", false).size() >= 4; }))
            << wire.dump();
        EXPECT_EQ(4u, wire.entries(externalAddress, "absent", false).size()) << wire.dump();
    });
}

TEST_F(RegistryRest, RemovalOnlyByTheOwnerOrASuperuser)
{
    withRegistry([&](Registry_rig& rig) {
        // Owner and stranger are the same type of client with different ids, 7 and 8, so the
        // refusals below rest on the id and not on the type.
        const std::string id = idOf(request("PUT", "/svc", service("svc", 8080), owner));
        // Asked again and again: said once until a removal of its is let through.
        for (int i = 0; i < 5; ++i) {
            expectError(request("DELETE", "/" + id, std::nullopt, stranger), 403, 403,
                        "Service is not same as when registered.", "another identity");
        }
        const std::string denied = "client identity check failed. Delete request is denied. (";
        EXPECT_EQ(1u, log.count(denied));
        const std::string own = idOf(request("PUT", "/own", service("own", 8070), stranger));
        // The stranger may remove what it registered itself. This permitted removal also ends its
        // silence in the log, which is why the next refusal raises the count to 2.
        EXPECT_EQ(200, request("DELETE", "/" + own, std::nullopt, stranger).status);
        expectError(request("DELETE", "/" + id, std::nullopt, stranger), 403, 403,
                    "Service is not same as when registered.", "another identity, again");
        EXPECT_EQ(2u, log.count(denied));
        // Without a port range curl gets an ephemeral port, which the host does not identify.
        expectError(request("DELETE", "/" + id), 403, 403, "Service is not same as when registered.",
                    "an unidentified client");
        EXPECT_EQ(1u, rig.store->count());
        const Reply removed = request("DELETE", "/" + id, std::nullopt, owner);
        EXPECT_EQ(200, removed.status);
        EXPECT_EQ(0u, rig.store->count());
        // A superuser asks here, so the answer cannot come from the ownership check: the id is
        // simply no longer known. The HTTP status is 404 while the code in the body is 403.
        expectError(request("DELETE", "/" + id, std::nullopt, superuser), 404, 403, "Not found. Bad Service UUID.",
                    "gone");

        // Unidentified clients all share one user name: what one of them
        // registered the others may not take away; a superuser may.
        const std::string unowned = idOf(request("PUT", "/free", service("free", 8081)));
        EXPECT_EQ(1u, rig.store->count());
        EXPECT_EQ(403, request("DELETE", "/" + unowned).status);
        EXPECT_EQ(200, request("DELETE", "/" + unowned, std::nullopt, superuser).status);

        // A service found by discovery belongs to nobody here.
        Wexa::ServiceDiscovery::WexaServiceDescription found(
            "remote", {"1.0"}, {}, Poco::Net::IPAddress("fd00::99"), 4711,
            Wexa::ServiceDiscovery::SOME_IP_SD_Types::OptionL4Protocol::TCP, "");
        found.setUri("http://[fd00::99]:4711/remote/");
        Wexa::ServiceRegistry::Data::ServiceContainer::RecordPtr record;
        // Goes straight into the store and not through the REST front, so no client is tied to the
        // record; neither the owner nor an unidentified client may remove it, the superuser may.
        ASSERT_EQ(Wexa::ServiceRegistry::Data::ServiceContainer::OK, rig.store->addService(&found, record));
        EXPECT_EQ(403, request("DELETE", "/" + record->getIdString(), std::nullopt, owner).status);
        EXPECT_EQ(403, request("DELETE", "/" + record->getIdString()).status);
        EXPECT_EQ(200, request("DELETE", "/" + record->getIdString(), std::nullopt, superuser).status);
    });
}

// A removal by the owner meets its registration between the store and the
// discovery's offer (the registration held at its performance marker, the
// owner having found the record in the list): the service is withdrawn
// from the link all the same, and the registry keeps nothing of it.
TEST_F(RegistryRest, ARemovalBeforeTheOfferStillWithdrawsIt)
{
    sd_test::Link_capture wire(*space, externalLink);
    ASSERT_TRUE(wire.ok());
    withRegistry([&](Registry_rig& rig) {
        // Written by the registration thread and read without a lock after the inner block, whose
        // end joins that thread. It has to be declared outside the block to outlive the writer.
        std::optional<Reply> registered;
        {
            std::jthread registration;
            nx::testing::Gate beforeTheOffer;  // goes first: a failed assertion leaves no request held
            rig.host.holdMarkers([&beforeTheOffer] { beforeTheOffer.pass(); });
            registration = std::jthread([&] { registered = request("PUT", "/early", service("early", 8090), owner); });
            // From here on the registration stands at its marker: the record is stored but not yet
            // offered. Going on earlier could find a list without the record.
            ASSERT_TRUE(beforeTheOffer.wait_held());
            // Served while the registration still occupies a request thread, so the server has to
            // handle both at once. The list is the one source for the id, as the Location of the
            // held request has not been sent yet.
            const auto list = jsonOf(request("GET", "/"));
            ASSERT_TRUE(list);
            std::string id;
            for (const auto& entry : *list->getArray("data")) {
                const auto record = entry.extract<Poco::JSON::Object::Ptr>();
                if (record->getValue<std::string>("name") == "early") {
                    id = record->getValue<std::string>("id");
                }
            }
            ASSERT_FALSE(id.empty()) << "the stored record is not listed";
            // The held curl keeps one port of the owner's range in use; this one takes another
            // from the same range and so counts as the same client.
            EXPECT_EQ(200, request("DELETE", "/" + id, std::nullopt, owner).status);
            beforeTheOffer.open();
            // The hook refers to the gate, which ends with this block, so the host has to let go
            // of it.
            rig.host.holdMarkers({});
        }
        // Asks only that the registration got an answer; its status is left open, since the record
        // was removed under it.
        ASSERT_TRUE(registered && registered->ran);
        EXPECT_EQ(0u, rig.store->count());
        EXPECT_TRUE(nx::testing::eventually([&] {
            for (const auto& seen : wire.entries(externalAddress, "early", true)) {
                // In service discovery an offer entry with a time to live of 0 withdraws the
                // service. Polling is needed because the entry may reach the capture after the
                // reply to the client.
                if (seen.ttl == 0) {
                    return true;
                }
            }
            return false;
        })) << "the service stays offered after its removal\n" << wire.dump();
    });
}

// Handlers run on the server's request threads, several at a time; only
// the store's lock keeps their changes apart. In each round sixteen
// requests, each on a connection and a thread of its own, are held at the
// host's answer about their client (their last step before the store) until
// all sixteen are there, and let go together: eight registrations and the
// removals of the eight before them meet in a store long enough for their
// calls to overlap, and each is kept whole.
TEST_F(RegistryRest, SixteenChangesThatMeetInTheStoreAreEachKept)
{
    withRegistry([&](Registry_rig& rig) {
        constexpr int registrations = 8;
        constexpr int removals = registrations;
        constexpr int atOnce = registrations + removals;
        // Each round costs sixteen fresh ports on top of the eight for the first registrations.
        // With 4 rounds that is 8 + 64 = 72 ports from 24000 on, within the range up to 24080
        // reserved below.
        const int rounds = nx::testing::rounds(4, 40);
        // The owner's user again, from ports of this test's own.
        const Client from{24000, static_cast<uint16_t>(24000 + atOnce * (rounds + 1))};
        rig.host.identify(from.first, from.last, InternalClient, 7);
        // Counted up on this thread alone, also for the requests that run on others, so it needs
        // no lock, and no two requests of the test share a local port.
        uint16_t nextPort = from.first;

        // Services found by discovery: each store call walks them all.
        constexpr int found = 500;
        for (int i = 0; i < found; ++i) {
            const Wexa::ServiceDiscovery::WexaServiceDescription remote(
                "remote" + std::to_string(i), {"1.0"}, {}, Poco::Net::IPAddress("fd00::99"),
                static_cast<uint16_t>(40000 + i), Wexa::ServiceDiscovery::SOME_IP_SD_Types::OptionL4Protocol::TCP, "");
            Wexa::ServiceRegistry::Data::ServiceContainer::RecordPtr record;
            ASSERT_EQ(Wexa::ServiceRegistry::Data::ServiceContainer::OK, rig.store->addService(&remote, record));
        }
        std::vector<std::string> held;  // registered here and not removed yet
        // These eight run one after the other with no hook set. They give the first round
        // something to remove, so that each round has eight removals and leaves eight records of
        // this user.
        for (int i = 0; i < removals; ++i) {
            const std::string name = "first" + std::to_string(i);
            const Reply added = requestOnThisThread(nextPort++, "PUT", "/" + name, service(name, 8100 + i));
            ASSERT_EQ(201, added.status) << added.body;
            held.push_back(idOf(added));
        }
        for (int round = 0; round < rounds; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            // A copy, because `held` is refilled with the new ids before the removed ones are
            // checked. The client threads read it by reference while it stays unchanged.
            const std::vector<std::string> leaving = held;
            // Sized in advance so that each thread writes an element of its own and the vector
            // never reallocates under them.
            std::vector<Reply> replies(atOnce);
            bool allMet = false;
            {
                // Declared outside the block of the client threads: they are joined before the
                // gate is destroyed, so no request can still be waiting at it then.
                nx::testing::Gate beforeTheStore;
                rig.host.holdClientQuestions([&beforeTheStore] { beforeTheStore.pass(); });
                {
                    std::vector<std::jthread> clients;
                    for (int i = 0; i < atOnce; ++i) {
                        const auto port = nextPort++;
                        const std::string name = "r" + std::to_string(round) + "n" + std::to_string(i);
                        // `i`, `port` and `name` are copied since they change or end with the loop
                        // turn; `replies` and `leaving` outlive the threads and are shared by
                        // reference.
                        clients.emplace_back([&, i, port, name] {
                            // Indices 0 to 7 register, 8 to 15 remove: request 11, for example,
                            // deletes leaving[3]. The names contain the round, so reusing the
                            // ports from 9000 on does not lead back to an existing record.
                            replies[i] = i < registrations
                                             ? requestOnThisThread(port, "PUT", "/" + name, service(name, 9000 + i))
                                             : requestOnThisThread(port, "DELETE", "/" + leaving[i - registrations]);
                        });
                    }
                    allMet = beforeTheStore.wait_held(atOnce);
                    // Opened whether or not all sixteen arrived; otherwise the joins at the end of
                    // this block would wait for requests that are still held.
                    beforeTheStore.open();
                }
                rig.host.holdClientQuestions({});
            }
            // Checked only after the gate is open, the threads are joined and the hook is gone, so
            // a failure here leaves nothing running.
            ASSERT_TRUE(allMet) << "the sixteen requests were not in their handlers at once";

            held.clear();
            for (int i = 0; i < registrations; ++i) {
                ASSERT_EQ(201, replies[i].status) << "registration " << i << ": " << replies[i].body;
                held.push_back(idOf(replies[i]));
                EXPECT_TRUE(rig.store->getService(held.back()).second) << "registered, then lost: " << held.back();
            }
            EXPECT_EQ(held.size(), std::set<std::string>(held.begin(), held.end()).size()) << "two registrations, one id";
            // The reply to the removal of leaving[i] stands at registrations + i, the order in
            // which the threads were given their work.
            for (int i = 0; i < removals; ++i) {
                ASSERT_EQ(200, replies[registrations + i].status) << "removal " << i << ": " << replies[registrations + i].body;
                EXPECT_FALSE(rig.store->getService(leaving[i]).second) << "removed, yet there: " << leaving[i];
            }
            // Eight gone and eight new, so the count is the same after each round: 500 found + 8
            // registered = 508. A lost change on either side would shift it even if the single
            // lookups above had passed.
            ASSERT_EQ(found + held.size(), rig.store->count());
            // "user 7" stands for the id given to identify() for this port range. The 500 found
            // services are not counted under it.
            ASSERT_EQ(held.size(), rig.store->countOfPeer("user 7"));
        }
    });
}

TEST_F(RegistryRest, RequestsWhileTheRegistryStopsGet500)
{
    withRegistry([&](Registry_rig& rig) {
        const std::string id = idOf(request("PUT", "/svc", service("svc", 8080), owner));
        // Stops the discovery alone. Store and HTTP server keep running, so the requests below
        // still reach a handler and get an orderly answer.
        rig.discovery->shutdown();
        for (const auto& [method, target] : std::vector<std::pair<std::string, std::string>>{
                 {"PUT", "/late"}, {"DELETE", "/" + id}, {"GET", "/absent"}}) {
            const Reply reply = request(method, target, method == "PUT" ? std::optional<std::string>(service("late", 8081))
                                                                        : std::nullopt,
                                        owner);
            expectError(reply, 500, 500, "internal processing error", method + " " + target);
        }
        // Still the record from the start: the refused PUT added nothing and the refused DELETE
        // took nothing away.
        EXPECT_EQ(1u, rig.store->count());
        EXPECT_EQ(200, request("GET", "/").status) << "the list is still there";

        // A store whose registry id is not set yet (a start under way).
        ApplicationServices::unregisterService(rig.store);
        Poco::SharedPtr<Wexa::ServiceRegistry::Data::ServiceContainer> starting =
            new Wexa::ServiceRegistry::Data::ServiceContainer;
        ApplicationServices::registerService(starting);
        expectError(request("GET", "/id"), 500, 500, "internal processing error", "no id yet");
        // From here until the rig's store is put back the locator has no store at all, a different
        // state from the store without an id just tested.
        ApplicationServices::unregisterService(starting);

        expectError(request("GET", "/"), 500, 500, "internal processing error", "no store");
        expectError(request("GET", "/svc"), 500, 500, "internal processing error", "no store");
        // Six requests above were answered with 500; the log has to show this line for at least
        // five of them.
        EXPECT_GE(log.count("Critical: Missing mandatory system components - cancel request processing"), 5u);
        // Put back because the rig's destructor unregisters this store, and so finds the locator
        // as the constructor left it.
        ApplicationServices::registerService(rig.store);
    });
}

TEST_F(RegistryRest, OnlyPortEightyIsServed)
{
    // Done by hand instead of through withRegistry, which builds its rig on the default port 80.
    std::thread inside([&] {
        space->enter_this_thread();
        Registry_rig rig(8080);
        ASSERT_TRUE(rig.ready());
        for (const char* method : {"GET", "PUT", "DELETE"}) {
            // The client is the identified owner and GET on the root would otherwise return the
            // list, so the refusal is due to the port alone. The last argument sends the request
            // to 8080, where this server listens.
            expectError(request(method, "/", std::nullopt, owner, {}, 8080), 403, 403,
                        "Request is not valid for this port!", method);
        }
    });
    inside.join();
}

}  // namespace
