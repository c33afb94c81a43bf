/*
 * Exercises the registry client's calls for registering, removing, listing and looking up
 * services, mostly against a scripted registry in a child process. A test calls start() to launch
 * the registry with the behaviour it wants, makes calls through `endpoint`, then checks the
 * result, the recorded requests and the captured log. Two tests use peers of their own, one silent
 * and one very slow, to check that a call ends in time. The last one runs the calls on four
 * threads at once.
 */
#include "sfw/service/Registry/ServiceRegistry.h"

#include "fake_registry.h"
#include "log_capture_channel.h"
#include "nx/testing/child_process.h"
#include "nx/testing/temp_dir.h"
#include "test_rounds.h"

#include <Poco/JSON/Parser.h>
#include <Poco/Net/ServerSocket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

namespace {

using sfw_service_test::FakeRegistry;
using Wexa::MicroServiceInfo;
using Wexa::Service::RegistryEndpoint;
using Wexa::Service::ServiceRegistryAbstraction;
using ServiceList = ServiceRegistryAbstraction::ServiceList;

// Sets no identifier: hasValue("id") stays false until a registration succeeds or a test calls
// setId().
MicroServiceInfo description(const std::string& name, Poco::UInt16 port = 8080)
{
    MicroServiceInfo info(Wexa::Data::XObjectId(-1));
    info.setName(name);
    info.setPort(port);
    info.setDescription("a test service");
    return info;
}

RegistryEndpoint endpointOf(const FakeRegistry& registry)
{
    return RegistryEndpoint("::1", static_cast<Poco::UInt16>(registry.port()));
}

class RegistryClient : public ::testing::Test {
protected:
    // May be called again within a test. The new registry replaces the old one and begins with an
    // empty record, and `endpoint` follows to its port.
    void start(const std::vector<std::string>& arguments = {})
    {
        registry = std::make_unique<FakeRegistry>(arguments);
        ASSERT_TRUE(registry->ready()) << "the python3 stand-in registry did not start";
        endpoint = endpointOf(*registry);
    }

    // Lives for the whole test, across repeated calls of start(), so its counts add up over the
    // rows of a table.
    sfw_util_test::Framework_log_capture log;
    std::unique_ptr<FakeRegistry> registry;
    RegistryEndpoint endpoint;
};

TEST_F(RegistryClient, RegistrationSendsTheDescriptionChunkedAndStoresTheAssignedId)
{
    start();
    auto service = description("weather station");
    ASSERT_TRUE(ServiceRegistryAbstraction::registerService(service, endpoint));

    const auto puts = registry->requests("PUT");
    ASSERT_EQ(1u, puts.size());
    // The name is one encoded path segment.
    EXPECT_EQ("/weather%20station", puts[0].target);
    EXPECT_EQ("HTTP/1.1", puts[0].version);
    EXPECT_EQ("chunked", puts[0].header("transfer-encoding"));
    ASSERT_FALSE(puts[0].body.empty());
    // The document is followed by a newline, which the JSON parser below accepts.
    EXPECT_EQ('\n', puts[0].body.back());
    const auto sent = Poco::JSON::Parser().parse(puts[0].body).extract<Poco::JSON::Object::Ptr>();
    EXPECT_EQ("weather station", sent->getValue<std::string>("name"));
    EXPECT_EQ(8080, sent->getValue<int>("port"));

    // Asks the registry itself which identifier it assigned, so the comparison shows that the
    // client stored that one and did not make up its own.
    ServiceList listed;
    ASSERT_TRUE(ServiceRegistryAbstraction::findRegisteredService("weather station", listed, endpoint));
    ASSERT_EQ(1u, listed.size());
    EXPECT_EQ(listed[0].getIdString(), service.getIdString());
    EXPECT_EQ(1u, log.count("Registered Service with Name: weather station"));
}

TEST_F(RegistryClient, ListOperationsShareOneConnection)
{
    start();
    ServiceList services = {description("a"), description("b"), description("c")};
    ASSERT_TRUE(ServiceRegistryAbstraction::registerServices(services, endpoint));
    const auto puts = registry->requests("PUT");
    ASSERT_EQ(3u, puts.size());
    // Equal connection numbers show that the whole list went over one kept-alive connection.
    EXPECT_EQ(puts[0].connection, puts[1].connection);
    EXPECT_EQ(puts[0].connection, puts[2].connection);
    for (const auto& service : services) {
        EXPECT_TRUE(service.hasValue("id"));
    }

    ASSERT_TRUE(ServiceRegistryAbstraction::unregisterServices(services, endpoint));
    const auto deletes = registry->requests("DELETE");
    ASSERT_EQ(3u, deletes.size());
    // Removals go out in list order, each addressed by the identifier that registerServices()
    // stored in the caller's objects.
    for (size_t i = 0; i < deletes.size(); ++i) {
        EXPECT_EQ("/" + services[i].getIdString(), deletes[i].target);
        // A removal has no body and says so with a length of 0, where a registration is sent
        // chunked.
        EXPECT_EQ("0", deletes[i].header("content-length"));
        EXPECT_EQ("", deletes[i].body);
        EXPECT_EQ(deletes[0].connection, deletes[i].connection);
    }
    ServiceList listed;
    EXPECT_TRUE(ServiceRegistryAbstraction::getServiceList(listed, endpoint));
    EXPECT_TRUE(listed.empty());

    // Empty lists send nothing.
    ServiceList none;
    EXPECT_TRUE(ServiceRegistryAbstraction::registerServices(none, endpoint));
    EXPECT_TRUE(ServiceRegistryAbstraction::unregisterServices(none, endpoint));
    // Three PUTs, three DELETEs and the one GET of getServiceList() make seven; a request sent for
    // an empty list would raise the count.
    EXPECT_EQ(7u, registry->requests().size());
}

TEST_F(RegistryClient, RefusedRegistrationsLeaveTheIdAlone)
{
    struct Case {
        std::string mode;
        std::string logged;
    };
    // Each row is an answer that must not count as a registration: a wrong status, no Location, or
    // a Location from which no identifier can be taken. In "later-segment" the path begins with
    // /services/, and the client does not search further along it.
    const std::vector<Case> cases = {
        {"status-200", "Registering service failed. Server responded with status 200"},
        {"no-location", "Location"},
        {"later-segment", "did not provide UUID information in the correct format. Location info is: '/services/"},
        {"no-uuid", "Location info is: '/x'"},
    };
    for (const auto& c : cases) {
        start({"--mode", c.mode});
        auto service = description("x");
        EXPECT_FALSE(ServiceRegistryAbstraction::registerService(service, endpoint)) << c.mode;
        EXPECT_FALSE(service.hasValue("id")) << c.mode;
        // At least one and not exactly one, since the log is shared by all rows.
        EXPECT_GE(log.count(c.logged), 1u) << c.mode;
    }
    // A registry that is not there.
    auto service = description("x");
    // `endpoint` still names the port of the last row's registry. Once that process has exited
    // nothing listens there, so the connection itself fails.
    registry->kill();
    EXPECT_FALSE(ServiceRegistryAbstraction::registerService(service, endpoint));
    EXPECT_FALSE(service.hasValue("id"));
    // A description without name sends nothing.
    start();
    MicroServiceInfo unnamed(Wexa::Data::XObjectId(-1));
    EXPECT_FALSE(ServiceRegistryAbstraction::registerService(unnamed, endpoint));
    EXPECT_TRUE(registry->requests().empty());
}

TEST_F(RegistryClient, RegistrationStopsAtTheFirstFailure)
{
    start({"--mode", "status-200"});
    ServiceList services = {description("a"), description("b")};
    EXPECT_FALSE(ServiceRegistryAbstraction::registerServices(services, endpoint));
    // With every PUT answered by status 200, "a" fails and "b" is not sent: one request instead of
    // two.
    EXPECT_EQ(1u, registry->requests("PUT").size());
}

TEST_F(RegistryClient, RemovalFailures)
{
    start();
    auto kept = description("kept");
    ASSERT_TRUE(ServiceRegistryAbstraction::registerService(kept, endpoint));
    auto unknown = description("unknown");
    // A well-formed identifier that this registry never assigned, so the request is sent and
    // refused.
    unknown.setId(Poco::UUID("0c3c6a5e-3b46-4a0e-9f6e-6f1d2c0a4b11"));
    auto withoutId = description("without id");

    // Without an identifier there is nothing to address, so the call fails before it sends a
    // request.
    EXPECT_FALSE(ServiceRegistryAbstraction::unregisterService(withoutId, endpoint));
    EXPECT_TRUE(registry->requests("DELETE").empty());
    EXPECT_EQ(1u, log.count("Missing attribute 'id' in service object"));

    EXPECT_FALSE(ServiceRegistryAbstraction::unregisterService(unknown, endpoint));
    EXPECT_EQ(1u, log.count("Failed to remove service registration for service unknown"));

    // The list stops at the refused entry; the later one stays registered.
    ServiceList both = {unknown, kept};
    EXPECT_FALSE(ServiceRegistryAbstraction::unregisterServices(both, endpoint));
    ServiceList listed;
    ASSERT_TRUE(ServiceRegistryAbstraction::getServiceList(listed, endpoint));
    EXPECT_EQ(1u, listed.size());
}

TEST_F(RegistryClient, ListAnswersCountOnlyAsAWhole)
{
    struct Case {
        std::string mode;
        bool ok;
        std::string logged;
    };
    // An empty `logged` means that the row does not check the log.
    const std::vector<Case> cases = {
        {"normal", true, ""},
        {"list-nonjson", false, "Failed to parse response from ServiceRegistry."},
        {"list-partial", false, "Invalid service list returned from ServiceRegistry: "},
        {"list-nodata", false, "Invalid service list returned from ServiceRegistry: "},
        {"list-404", false, ""},
    };
    for (const auto& c : cases) {
        start({"--mode", c.mode, "--known", "0c3c6a5e-3b46-4a0e-9f6e-6f1d2c0a4b11=known"});
        // The entry put in beforehand shows that results are appended and that a failure leaves
        // the caller's list as it was. Success gives 1 + 1 = 2 entries; any failure leaves 1, even
        // for a partly valid answer.
        ServiceList listed = {description("already there")};
        EXPECT_EQ(c.ok, ServiceRegistryAbstraction::getServiceList(listed, endpoint)) << c.mode;
        EXPECT_EQ(c.ok ? 2u : 1u, listed.size()) << c.mode;
        if (!c.logged.empty()) {
            EXPECT_GE(log.count(c.logged), 1u) << c.mode;
        }
    }
}

TEST_F(RegistryClient, LookupByNameNeedsAMatch)
{
    // The option has the form identifier=name. The name holds a question mark and a space, which
    // would break the query string if they were sent unencoded.
    start({"--known", "0c3c6a5e-3b46-4a0e-9f6e-6f1d2c0a4b11=a?b c"});
    ServiceList listed = {description("already there")};
    // No match counts as failure, unlike an empty result of getServiceList(), which succeeds.
    EXPECT_FALSE(ServiceRegistryAbstraction::findRegisteredService("other", listed, endpoint));
    EXPECT_EQ(1u, listed.size());
    EXPECT_TRUE(ServiceRegistryAbstraction::findRegisteredService("a?b c", listed, endpoint));
    ASSERT_EQ(2u, listed.size());
    EXPECT_EQ("0c3c6a5e-3b46-4a0e-9f6e-6f1d2c0a4b11", listed[1].getIdString());
    const auto gets = registry->requests("GET");
    ASSERT_EQ(2u, gets.size());
    // In the encoded query "?" becomes %3F and the space becomes %20.
    EXPECT_EQ("/?name=a%3Fb%20c", gets[1].target);
}

TEST_F(RegistryClient, ARegistryThatStopsAnsweringFailsWithinTheTimeOut)
{
    // Accepts connections and never answers.
    Poco::Net::ServerSocket silent(Poco::Net::SocketAddress("[::1]:0"));
    RegistryEndpoint quiet("::1", silent.address().port());
    quiet.timeout = Poco::Timespan(0, 300000);
    auto service = description("x");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(ServiceRegistryAbstraction::registerService(service, quiet));
    ServiceList listed;
    EXPECT_FALSE(ServiceRegistryAbstraction::getServiceList(listed, quiet));
    // Two calls at 0.3 s each should take well under a second; the wide limit leaves room for a
    // loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// A registry that answers one byte every 50 ms, for ever: every socket
// operation keeps within the time-out, the exchange does not.
TEST_F(RegistryClient, ATricklingRegistryFailsWithinTheTimeOutOfTheWholeExchange)
{
    // At 50 ms a byte, the 100,000 bytes of the header value alone would take about 5,000 s. A
    // time-out applied to each read would start anew with every byte, so only a limit on the whole
    // exchange can end the call.
    nx::testing::Temp_dir dir("sfw_registry_trickle_");
    const auto script = dir.write("trickle.py", R"(import socket, sys, threading, time
server = socket.socket(socket.AF_INET6)
server.bind(("::1", 0))
server.listen()
print("port", server.getsockname()[1], flush=True)
def serve(connection):
    try:
        connection.recv(65536)
        for byte in b"HTTP/1.1 200 OK\r\nX-Slow: " + b"a" * 100000:
            connection.send(bytes([byte]))
            time.sleep(0.05)
    except OSError:
        pass
while True:
    connection, _ = server.accept()
    threading.Thread(target=serve, args=(connection,), daemon=True).start()
)");
    // Hides the fixture's `registry`, which stays null here because this test does not call
    // start().
    nx::testing::Child_process registry({"/usr/bin/python3", script});
    const auto line = registry.read_until("\n");
    ASSERT_NE(std::string::npos, line.find("port ")) << registry.errors();
    // Takes the digits after "port ", up to the end of the line.
    RegistryEndpoint slow("::1", static_cast<Poco::UInt16>(std::stoi(line.substr(line.find("port ") + 5))));
    // Half a second, enough for about ten bytes of the answer. The limit of 5 s below is ten times
    // that.
    slow.timeout = Poco::Timespan(0, 500000);
    auto service = description("x");
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(ServiceRegistryAbstraction::registerService(service, slow));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    start = std::chrono::steady_clock::now();
    ServiceList listed;
    EXPECT_FALSE(ServiceRegistryAbstraction::getServiceList(listed, slow));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// Threads that register, look up and remove descriptions of their own at the
// same time: each description gets its own identifier, each look-up finds
// the one its thread registered, and every removal succeeds.
TEST_F(RegistryClient, CallsOnSeveralThreadsKeepToTheirOwnDescriptions)
{
    start();
    const int rounds = nx::testing::rounds(3, 20);
    std::vector<std::thread> threads;
    // Sized before the threads start, so each thread appends to its own element and no lock is
    // needed.
    std::vector<std::vector<std::string>> ids(4);
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        // `t` is captured by value, because the loop changes it while the threads run.
        threads.emplace_back([&, t] {
            for (int i = 0; i < rounds; ++i) {
                auto service = description("service " + std::to_string(t) + "-" + std::to_string(i));
                // A fresh list each round, since a look-up appends. Names such as "service 2-0"
                // are unique, so exactly one entry must come back.
                ServiceList listed;
                // The conditions are tried from left to right and stop at the first failure, so a
                // round adds at most one to the count.
                if (!ServiceRegistryAbstraction::registerService(service, endpoint) ||
                    !ServiceRegistryAbstraction::findRegisteredService(service.getName(), listed, endpoint) ||
                    listed.size() != 1 || listed[0].getIdString() != service.getIdString() ||
                    !ServiceRegistryAbstraction::unregisterService(service, endpoint)) {
                    ++failures;
                }
                ids[t].push_back(service.getIdString());
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(0, failures.load());
    std::set<std::string> distinct;
    for (const auto& list : ids) {
        distinct.insert(list.begin(), list.end());
    }
    // A set drops duplicates: with 3 rounds, 4 threads yield 12 identifiers, and one handed out
    // twice would leave 11.
    EXPECT_EQ(static_cast<size_t>(4 * rounds), distinct.size());
    ServiceList left;
    // Every thread removed what it registered, so the registry must end up empty.
    ASSERT_TRUE(ServiceRegistryAbstraction::getServiceList(left, endpoint));
    EXPECT_TRUE(left.empty());
}

}  // namespace
