// The capability cache against the alias manager and capability server
// stand-ins at their fixed paths (private /run), with a real HTTP request on
// loopback whose client the stand-in host names.

#include "sfw/capcache/CapabilityCache.h"

#include <gtest/gtest.h>

#include <sfw/util/ApplicationServices.h>

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>

#include <functional>
#include <memory>

#include "OEMDispatcher.h"
#include "iam_server_fixture.h"
#include "log_capture_channel.h"
#include "nx/testing/skip.h"
#include "sfwhost/sfwhost.h"

namespace {

using Wexa::CapabilityCache::CapabilityCache;
using Wexa::CapabilityCache::Offering;
using LocalCheck = std::function<bool(const Poco::Net::HTTPServerRequest&)>;

const std::string capability_socket = nx::iam::testing::capability_server_directory + "ManMgrCapabilityQueryIf";

// Serves every request by running `check` on it and answering "yes" or "no".
class Check_handler final : public Poco::Net::HTTPRequestHandler {
public:
    explicit Check_handler(LocalCheck check) : m_check(std::move(check)) {}
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override
    {
        // Runs on a thread of the HTTP server while the connection is open, so the check sees real
        // client and server addresses.
        const bool allowed = m_check(request);
        response.send() << (allowed ? "yes" : "no");
    }

private:
    LocalCheck m_check;
};

class Check_factory final : public Poco::Net::HTTPRequestHandlerFactory {
public:
    explicit Check_factory(LocalCheck check) : m_check(std::move(check)) {}
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override
    {
        // The HTTP server takes ownership and deletes the handler after its request; each handler
        // gets its own copy of the check.
        return new Check_handler(m_check);
    }

private:
    LocalCheck m_check;
};

// One request to a server on [::1] that runs the check; its answer.
bool check_over_loopback(const LocalCheck& check)
{
    // Port 0 lets the system pick a free port, read back below for the client. The socket already
    // listens once constructed, so the connect cannot come too early.
    Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("[::1]:0"));
    // The server takes over the factory and the parameters, hence the plain new.
    Poco::Net::HTTPServer server(new Check_factory(check), socket, new Poco::Net::HTTPServerParams);
    server.start();
    Poco::Net::HTTPClientSession session("::1", socket.address().port());
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/");
    session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    std::string body;
    session.receiveResponse(response) >> body;
    // The client session is still open here, so the server is told to abort its connections
    // instead of letting them finish. After this no handler uses the check, whose lambda may refer
    // to the caller's locals.
    server.stopAll(true);
    return body == "yes";
}

// The host: slot 6 answers GetClientContext with `context` (or as `answer`
// says), published in the service locator while alive.
class Host {
public:
    // A null `answer` stands for a host that has no entry for the request; the call still arrives
    // and is counted by contextRequests().
    explicit Host(sfwhost_answer answer, const WeXa_Ifc_ClientContext_t& context) : m_context(context)
    {
        // The entry holds the address of m_context, so the member must outlive m_sync.
        const sfwhost_sync_entry table[] = {{GetClientContext, answer, &m_context}};
        m_sync.reset(sfwhost_sync_create(table, answer != nullptr ? 1 : 0));
        m_dispatcher = new OEMInterface::OEMDispatcher;
        // Checked with EXPECT because a fatal gtest assertion contains a return statement that a
        // constructor does not accept.
        EXPECT_EQ(m_dispatcher->registerCallback(REQUEST_SyncRequest_Callback_ID, m_sync.get(),
                                                 reinterpret_cast<const void*>(&sfwhost_sync_request)),
                  None);
        EXPECT_TRUE(ApplicationServices::registerService(m_dispatcher));
    }
    ~Host()
    {
        // Unpublished first, so a new lookup no longer finds the dispatcher. The callbacks go
        // next, while m_sync, which they were registered with, still exists.
        ApplicationServices::unregisterService<OEMInterface::OEMDispatcher>();
        m_dispatcher->clearCallbacks();
    }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    std::size_t contextRequests() const
    {
        // The recorder lists calls of every type, so other requests are filtered out.
        std::size_t count = 0;
        for (std::size_t i = 0; i < sfwhost_sync_call_count(m_sync.get()); ++i) {
            count += sfwhost_sync_call_type(m_sync.get(), i) == GetClientContext ? 1 : 0;
        }
        return count;
    }

private:
    struct Sync_deleter {
        void operator()(sfwhost_sync* sync) const { sfwhost_sync_destroy(sync); }
    };
    // The order of these members matters: destruction runs backwards, so the dispatcher reference
    // goes first, then the recorder, and last the context its table points to.
    WeXa_Ifc_ClientContext_t m_context;
    std::unique_ptr<sfwhost_sync, Sync_deleter> m_sync;
    Poco::SharedPtr<OEMInterface::OEMDispatcher> m_dispatcher;
};

// User 1000, group 100, process 42; the cache's trace line and alias query put the process before
// the group.
const WeXa_Ifc_ClientContext_t navigation_process{1000, 100, 42};

class Capability_cache : public ::testing::Test {
protected:
    void SetUp() override
    {
        NX_SKIP_IF_MISSING(nx::iam::testing::private_run_problem());
        // Removes a dispatcher that may be left in the process-wide locator; the test without a
        // host relies on finding none.
        ApplicationServices::unregisterService<OEMInterface::OEMDispatcher>();
    }

    // Both stand-ins with their rules; the cache built after them.
    void serve(const std::string& aliasRules, const std::string& capabilityRules)
    {
        m_alias = std::make_unique<nx::iam::testing::Standin_server>(
            ALIAS_STANDIN, nx::iam::testing::alias_server_path, aliasRules, "", "query ");
        m_capability = std::make_unique<nx::iam::testing::Standin_server>(CAPABILITY_STANDIN, capability_socket,
                                                                          capabilityRules, "", "query ");
        ASSERT_TRUE(m_alias->ready());
        ASSERT_TRUE(m_capability->ready());
        m_cache = std::make_unique<CapabilityCache>();
    }

    bool localCheck(const Offering& offering)
    {
        // Capturing by reference is enough, since the call returns after the server has been
        // stopped.
        return check_over_loopback(
            [&](const Poco::Net::HTTPServerRequest& request) { return m_cache->isLocalOfferAllowed(offering, request); });
    }

    // Captures from trace level up, because the tests also count trace lines and the debug lines
    // of held-back errors. Being declared first it is destroyed last, and m_cache, declared last,
    // goes before the servers it talks to.
    sfw_util_test::Framework_log_capture m_log{Poco::Message::PRIO_TRACE};
    std::unique_ptr<nx::iam::testing::Standin_server> m_alias;
    std::unique_ptr<nx::iam::testing::Standin_server> m_capability;
    std::unique_ptr<CapabilityCache> m_cache;
};

TEST_F(Capability_cache, offering_is_a_framework_offering)
{
    const Offering plain("nav", 8080);
    EXPECT_EQ(plain.protocol, "wexa");
    EXPECT_EQ(plain.domain, "");
    const Offering withDomain("media", "nav", 8080);
    EXPECT_EQ(withDomain.domain, "media");
    EXPECT_EQ(withDomain.protocol, "wexa");
}

// The offering's own domain never counts: the requester's does.
TEST_F(Capability_cache, local_offer_is_judged_under_the_requesters_domain)
{
    serve("uid=1000 pid=42 gid=100 -> navigation\n",
          "service domain=navigation protocol=wexa service=nav port=8080 -> allow\n");
    Host host(sfwhost_answer_client_context, navigation_process);

    // The offering says "media" but the only allow rule is for "navigation", so true proves that
    // the domain was replaced.
    EXPECT_TRUE(localCheck(Offering("media", "nav", 8080)));
    EXPECT_EQ(host.contextRequests(), 1U);
    ASSERT_TRUE(m_capability->wait_for_requests(1));
    EXPECT_NE(m_capability->output().find("domain=navigation"), std::string::npos) << m_capability->output();
    EXPECT_EQ(m_capability->output().find("domain=media"), std::string::npos);
    EXPECT_EQ(m_log.count("Get Domain from AliasManager for 1000/42/100 (userID/processID/groupID)"), 1U);

    // Another port is another offering, and the server denies it.
    EXPECT_FALSE(localCheck(Offering("navigation", "nav", 8081)));
}

TEST_F(Capability_cache, first_of_two_domains_is_used)
{
    // Only the first alias has an allow rule, so a query for "media" would fail the check below.
    serve("uid=1000 -> navigation media\n", "service domain=navigation service=nav -> allow\n");
    Host host(sfwhost_answer_client_context, navigation_process);

    EXPECT_TRUE(localCheck(Offering("nav", 8080)));
    EXPECT_EQ(m_log.count("Debug: getDomainFromRequest: Multiple Domains (2) returned by AliasQuery, using first!"),
              1U);
}

TEST_F(Capability_cache, no_alias_means_no_capability_query)
{
    // The alias rule is for user 7 while the host names user 1000, so no name comes back. The
    // capability rule allows anything, so the refusal can only come from the alias step.
    serve("uid=7 -> somebody\n", "service -> allow\n");
    Host host(sfwhost_answer_client_context, navigation_process);

    EXPECT_FALSE(localCheck(Offering("nav", 8080)));
    ASSERT_TRUE(m_alias->wait_for_requests(1));
    EXPECT_EQ(m_capability->settled_requests(0), 0U);
    EXPECT_EQ(m_log.count("Debug: getDomainFromRequest: No Domain returned by AliasQuery!"), 1U);
}

// A host without an answer leaves the identity as it was handed over; that
// is nobody, never user 0, and neither server is asked.
TEST_F(Capability_cache, untouched_client_context_is_refused)
{
    // 4294967295 is the preset identity and 0 what a zeroed record would hold. Both have an alias
    // and every service is allowed, so passing either one on would turn the refusal into a yes.
    serve("uid=4294967295 -> everything\nuid=0 -> root\n", "service -> allow\n");
    const struct {
        const char* host;
        sfwhost_answer answer;
    } hosts[] = {{"no answer for the request", nullptr}, {"an answer that writes nothing", sfwhost_answer_nothing}};
    for (const auto& variant : hosts) {
        SCOPED_TRACE(variant.host);
        // Lives for one round, so its dispatcher is unregistered before the next round publishes
        // another.
        Host host(variant.answer, navigation_process);
        EXPECT_FALSE(localCheck(Offering("nav", 8080)));
        EXPECT_EQ(host.contextRequests(), 1U);
    }
    EXPECT_EQ(m_alias->settled_requests(0), 0U);
    EXPECT_EQ(m_capability->settled_requests(0), 0U);
    // The clients decide how often the host is asked: said once a period.
    EXPECT_EQ(m_log.count("getDomainFromRequest: No ClientContext returned by OEM!"), 2U);
    // The two rounds refuse twice within one period: the first line is an error, the second is
    // held back as a debug line. The text without its level word matches both.
    EXPECT_EQ(m_log.count("Error: getDomainFromRequest: No ClientContext returned by OEM!"), 1U);
}

TEST_F(Capability_cache, without_host_dispatcher_local_checks_fail_and_remote_ones_work)
{
    serve("uid=1000 -> navigation\n", "service domain=navigation service=nav port=8080 protocol=wexa -> allow\n");

    // No Host is created, so the lookup ends before any server is asked. The remote check below
    // needs no dispatcher and still reaches the capability server.
    EXPECT_FALSE(localCheck(Offering("nav", 8080)));
    EXPECT_EQ(m_log.count("Error: getDomainFromRequest: No OEMDispatcher found!"), 1U);
    EXPECT_TRUE(m_cache->isRemoteOfferAllowed(Offering("navigation", "nav", 8080)));
    EXPECT_EQ(m_log.count("Trace: isRemoteOfferAllowed: Get Permission from CapabilityCache for [navigation]: "
                          "\"nav\" @ 8080 via wexa"),
              1U);
}

// A remote offer goes to the server with its own fields, unchanged.
TEST_F(Capability_cache, remote_offer_is_judged_as_given)
{
    serve("", "service domain=media protocol=wexa service=radio port=47100 -> allow\n");
    // Each refused row differs from the allowed one in a single field: the domain, the case of the
    // service name, the port, or a domain left empty by the two-argument constructor.
    const struct {
        Offering offering;
        bool allowed;
    } cases[] = {
        {Offering("media", "radio", 47100), true},
        {Offering("navigation", "radio", 47100), false},
        {Offering("media", "Radio", 47100), false},
        {Offering("media", "radio", 47101), false},
        {Offering("radio", 47100), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offering.domain + "/" + c.offering.service + "/" + std::to_string(c.offering.port));
        EXPECT_EQ(m_cache->isRemoteOfferAllowed(c.offering), c.allowed);
    }
    EXPECT_EQ(m_alias->settled_requests(0), 0U);
}

TEST_F(Capability_cache, missing_clients_refuse)
{
    CapabilityCache empty(nullptr, nullptr);
    // A working host is present, so the refusals below come from the null clients and not from a
    // missing dispatcher.
    Host host(sfwhost_answer_client_context, navigation_process);
    EXPECT_FALSE(empty.isRemoteOfferAllowed(Offering("media", "radio", 1)));
    EXPECT_FALSE(check_over_loopback(
        [&](const Poco::Net::HTTPServerRequest& request) { return empty.isLocalOfferAllowed(Offering("nav", 1), request); }));
    EXPECT_EQ(m_log.count("Error: isRemoteOfferAllowed: No CapabilityCache present!"), 1U);
    // The local check stops at its own null test, which is why the message carries its name and
    // not that of getDomainFromRequest.
    EXPECT_EQ(m_log.count("Error: isLocalOfferAllowed: No CapabilityCache present!"), 1U);

    // Without the alias client a local offer cannot be placed in a domain,
    // while a remote one, which carries its own, is still asked.
    serve("", "service domain=navigation service=nav port=8080 protocol=wexa -> allow\n");
    // Has a working capability client, so a local check gets past the first null test and stops at
    // the alias one. The SharedPtr parameter takes ownership of the new client.
    CapabilityCache aliasless(nullptr, new capability_query_if::CapabilityQuery());
    EXPECT_FALSE(check_over_loopback([&](const Poco::Net::HTTPServerRequest& request) {
        return aliasless.isLocalOfferAllowed(Offering("nav", 8080), request);
    }));
    EXPECT_EQ(m_log.count("Error: getDomainFromRequest: No AliasManager present!"), 1U);
    EXPECT_TRUE(aliasless.isRemoteOfferAllowed(Offering("navigation", "nav", 8080)));
    // Holds for both caches: the null tests come before the dispatcher is looked up, and remote
    // checks do not use it.
    EXPECT_EQ(host.contextRequests(), 0U);
}

}  // namespace
