// WeXa_SR_Start and WeXa_SR_Stop in a network namespace of the test's own,
// with a dummy link that carries the node's external address: what a start
// publishes and reports to the host, what a stop and a failed start leave.

#include "sfw/registry/OEMInterfaceConnection.h"

#include <gtest/gtest.h>

#include <Poco/Net/DatagramSocket.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/Net/NetworkInterface.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <limits>
#include <mutex>
#include <set>
#include <iterator>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "ClientConnectionManager.h"
#include "RegistryDispatcher.h"
#include "ServiceDiscovery.h"
#include "ServiceDiscoveryLink.h"
#include "ServiceRegistryBootstrap.h"
#include "ServiceRegistryData/ServiceContainer.h"
#include "SubscrTriggerSR.h"
#include "log_capture_channel.h"
#include "nx/testing/child_process.h"
#include "nx/testing/netns.h"
#include "nx/testing/skip.h"
#include "nx/testing/wait.h"
#include "test_rounds.h"
#include "sr_host_standin.h"
#include "sfw/capcache/CapabilityCache.h"
#include "sfw/util/ApplicationServices.h"

namespace {

using nx::testing::Net_namespace;
using Wexa::ServiceRegistry::ServiceRegistryBootstrap;

const std::string external_ip = "fd00:58::1";

// Runs `body` on a thread inside `space`: the sockets the registry opens
// there (and the threads it starts from there) live in the namespace.
void inside(const Net_namespace& space, const std::function<void()>& body)
{
    std::thread thread([&] {
        space.enter_this_thread();
        body();
    });
    thread.join();
}

// The listening TCP sockets of the calling thread's network namespace, as
// "address port" with the address in its table form.
std::vector<std::string> listening_sockets()
{
    std::vector<std::string> listening;
    for (const char* table : {"/proc/thread-self/net/tcp6", "/proc/thread-self/net/tcp"}) {
        std::ifstream file(table);
        std::string line;
        std::getline(file, line);
        while (std::getline(file, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            if (state == "0A") {
                listening.push_back(local);
            }
        }
    }
    return listening;
}

// Which of the registry's entries the service locator holds.
std::string published()
{
    std::string entries;
    const auto add = [&](bool present, const char* name) {
        if (present) {
            entries += (entries.empty() ? "" : " ") + std::string(name);
        }
    };
    add(!ApplicationServices::getService<OEMInterface::OEMDispatcher>().isNull(), "dispatcher");
    add(!ApplicationServices::getService<Wexa::Net::ClientConnectionManager>().isNull(), "connections");
    add(!ApplicationServices::getService<Wexa::ServiceRegistry::SubscrTriggerSR>().isNull(), "trigger");
    add(!ApplicationServices::getService<Wexa::ServiceRegistry::Data::ServiceContainer>().isNull(), "container");
    add(!ApplicationServices::getService<Wexa::ServiceDiscovery::ServiceDiscovery>().isNull(), "discovery");
    add(!ApplicationServices::getService<Wexa::ServiceRegistry::ServiceDiscoveryLink>().isNull(), "link");
    add(!ApplicationServices::getService<Wexa::CapabilityCache::ICapabilityCache>().isNull(), "capabilities");
    return entries;
}

// The body of GET <path> from the registry on [::1]:80.
std::string get(const std::string& path)
{
    Poco::Net::HTTPClientSession session("::1", 80);
    session.setTimeout(Poco::Timespan(10, 0));
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, path, Poco::Net::HTTPMessage::HTTP_1_1);
    session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    std::istream& body = session.receiveResponse(response);
    std::string text((std::istreambuf_iterator<char>(body)), std::istreambuf_iterator<char>());
    return response.getStatus() == Poco::Net::HTTPResponse::HTTP_OK ? text : "status " + std::to_string(response.getStatus());
}

const std::string everything = "dispatcher connections trigger container discovery link capabilities";

class Registry_start_stop : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_space = Net_namespace::create();
        if (!m_space) {
            NX_SKIP_MISSING("a network namespace of our own (root and ip)");
        }
        ASSERT_TRUE(nx::testing::add_dummy_link(*m_space, "sr0", {external_ip + "/64"}));
    }
    void TearDown() override
    {
        WeXa_SR_Stop();
        if (m_host) {
            m_host->unregisterFrom(*serviceRegistryServiceOEMDispatcher());
        }
    }

    // The stand-in host, registered through the entry point.
    void host(const std::string& answer)
    {
        m_host = std::make_unique<sfw_registry_test::Stand_in_host>(answer);
        m_host->registerWith(WeXa_SR_Register_Callback);
    }

    sfw_util_test::Framework_log_capture m_log;
    std::optional<Net_namespace> m_space;
    std::unique_ptr<sfw_registry_test::Stand_in_host> m_host;
};

// The loopback address in the kernel's table form, port 80 (0x50).
const std::string loopback_80 = "00000000000000000000000001000000:0050";

TEST_F(Registry_start_stop, start_reports_to_the_host_and_listens_only_on_loopback_80)
{
    host(external_ip);
    inside(*m_space, [&] {
        ASSERT_TRUE(WeXa_SR_Start());
        EXPECT_EQ(m_host->requests(), "3006");
        EXPECT_EQ(m_host->events(), "1000 1001:1");
        EXPECT_EQ(published(), everything);
        EXPECT_EQ(listening_sockets(), std::vector<std::string>{loopback_80});
        EXPECT_EQ(m_log.count("Info:  --- ServiceRegistry is fully started. ---"), 1U);

        // A second start changes nothing.
        EXPECT_FALSE(WeXa_SR_Start());
        EXPECT_EQ(m_log.count("Warning: ServiceRegistry is already running."), 1U);
        EXPECT_EQ(m_host->events(), "1000 1001:1");

        EXPECT_TRUE(WeXa_SR_Stop());
        EXPECT_EQ(published(), "");
        EXPECT_TRUE(listening_sockets().empty());
        EXPECT_FALSE(WeXa_SR_Stop());

        // The callbacks stay across the restart.
        ASSERT_TRUE(WeXa_SR_Start());
        EXPECT_EQ(m_host->events(), "1000 1001:1 1000 1001:1");
        EXPECT_EQ(listening_sockets(), std::vector<std::string>{loopback_80});
        EXPECT_TRUE(WeXa_SR_Stop());
    });
}

// The registry's id, as GET /id answers it, is the name-based id (SHA-1) of
// the external interface's MAC address, as Python's uuid module makes it.
TEST_F(Registry_start_stop, registry_id_is_the_name_based_id_of_the_interface)
{
    host(external_ip);
    // The link's MAC address as the kernel reports it, without separators
    // and in upper case, is the name.
    std::vector<std::string> arguments = m_space->exec_prefix();
    arguments.insert(arguments.end(),
                     {"/usr/bin/python3", "-c",
                      "import uuid,sys; mac=open('/sys/class/net/sr0/address').read().strip();"
                      "print(uuid.uuid5(uuid.UUID(sys.argv[1]), mac.replace(':','').upper()))",
                      Wexa::ServiceRegistry::SERVICE_REGISTRY_UUID_GENERATION_NAMESPACE});
    nx::testing::Child_process python(arguments);
    ASSERT_TRUE(python.wait_for_exit());
    ASSERT_TRUE(python.exited_with(0)) << python.errors();
    const std::string expected = python.output().substr(0, 36);
    inside(*m_space, [&] {
        const Poco::Net::IPAddress address(external_ip);

        ASSERT_TRUE(WeXa_SR_Start());
        EXPECT_EQ(get("/id"), expected);
        EXPECT_TRUE(WeXa_SR_Stop());
        // The same interface gives the same id at every start.
        ASSERT_TRUE(WeXa_SR_Start());
        EXPECT_EQ(get("/id"), expected);
        EXPECT_TRUE(WeXa_SR_Stop());

        EXPECT_EQ(ServiceRegistryBootstrap::createServiceUUID(address).version(), Poco::UUID::UUID_NAME_BASED_SHA1);
        const Poco::UUID random = ServiceRegistryBootstrap::createServiceUUID(Poco::Net::IPAddress("fd00:99::1"));
        EXPECT_EQ(random.version(), Poco::UUID::UUID_RANDOM);
        EXPECT_EQ(m_log.count("Warning: ServiceRegistry could not create system specific UUID, switching to randomly "
                              "generated UUID."),
                  1U);
    });
}

// Every failed start leaves the locator and the port as they were, so the
// next start works.
TEST_F(Registry_start_stop, failed_start_clears_what_it_published)
{
    const struct {
        const char* why;
        std::string answer;
        bool takePort;
        bool takeDiscoveryPort;
        const char* events;
    } cases[] = {
        {"port 80 is taken", external_ip, true, false, ""},
        {"the host names no external address", "", false, false, "1000"},
        {"the host names the loopback address", "::1", false, false, "1000"},
        {"the discovery cannot bind its port", external_ip, false, true, "1000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        host(c.answer);
        inside(*m_space, [&] {
            // Bound without address or port reuse, so nobody can share them.
            Poco::Net::ServerSocket taken;
            if (c.takePort) {
                taken.bind(Poco::Net::SocketAddress("[::1]:80"), false, false);
                taken.listen();
            }
            Poco::Net::DatagramSocket discoveryTaken(Poco::Net::SocketAddress::IPv6);
            if (c.takeDiscoveryPort) {
                discoveryTaken.bind(Poco::Net::SocketAddress("[::]:30491"), false, false);
            }
            EXPECT_FALSE(WeXa_SR_Start());
            EXPECT_EQ(m_host->events(), c.events);
            EXPECT_EQ(published(), "");
            EXPECT_EQ(listening_sockets().size(), c.takePort ? 1U : 0U);
            EXPECT_GE(m_log.count("Error: Failed to launch ServiceRegistry"), 1U);
        });
        m_host->unregisterFrom(*serviceRegistryServiceOEMDispatcher());
        m_host.reset();
    }

    host(external_ip);
    inside(*m_space, [&] {
        EXPECT_TRUE(WeXa_SR_Start());
        EXPECT_EQ(m_host->events(), "1000 1001:1");
        EXPECT_TRUE(WeXa_SR_Stop());
    });
}

// Clients that keep asking while the registry stops get an answer (the list
// or 500) or a refused connection, never a hang, and the stop returns.
TEST_F(Registry_start_stop, stop_under_requests_answers_everyone_and_returns)
{
    host(external_ip);
    inside(*m_space, [&] {
        ASSERT_TRUE(WeXa_SR_Start());
        std::atomic<bool> stopping{false};
        std::atomic<int> answered{0};
        std::mutex mutex;
        std::set<std::string> outcomes;
        std::vector<std::thread> clients;
        for (int i = 0; i < 4; ++i) {
            // Threads made here are inside the namespace as well.
            clients.emplace_back([&] {
                while (!stopping) {
                    std::string outcome;
                    try {
                        Poco::Net::HTTPClientSession session("::1", 80);
                        session.setTimeout(Poco::Timespan(10, 0));
                        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/",
                                                       Poco::Net::HTTPMessage::HTTP_1_1);
                        session.sendRequest(request);
                        Poco::Net::HTTPResponse response;
                        session.receiveResponse(response).ignore(std::numeric_limits<std::streamsize>::max());
                        outcome = std::to_string(response.getStatus());
                        ++answered;
                    } catch (const Poco::TimeoutException&) {
                        outcome = "timeout";
                    } catch (const Poco::Exception&) {
                        outcome = "no connection";
                    }
                    std::lock_guard<std::mutex> lock(mutex);
                    outcomes.insert(outcome);
                }
            });
        }
        EXPECT_TRUE(nx::testing::eventually([&] { return answered >= 20; }));
        const auto before = std::chrono::steady_clock::now();
        EXPECT_TRUE(WeXa_SR_Stop());
        const auto took = std::chrono::steady_clock::now() - before;
        stopping = true;
        for (auto& client : clients) {
            client.join();
        }
        EXPECT_LT(took, std::chrono::seconds(10));
        for (const std::string& outcome : outcomes) {
            EXPECT_TRUE(outcome == "200" || outcome == "500" || outcome == "no connection") << outcome;
        }
        EXPECT_EQ(published(), "");
        EXPECT_TRUE(WeXa_SR_Start());
        EXPECT_TRUE(WeXa_SR_Stop());
    });
}

// The host announces and withdraws the discovery's interface from two of
// its threads while the registry starts and stops again and again: each
// delivery runs on its host thread into whatever discovery is there. Every
// start and stop completes, and the last start serves.
TEST_F(Registry_start_stop, interface_events_from_host_threads_meet_starts_and_stops)
{
    host(external_ip);
    inside(*m_space, [&] {
        const WeXa_Ifc_ServiceDiscoveryInterface_t record{"sr0", external_ip.c_str()};
        std::atomic<bool> done{false};
        std::atomic<int> delivered{0};
        std::vector<std::thread> hostThreads;
        for (int i = 0; i < 2; ++i) {
            hostThreads.emplace_back([&] {
                while (!done) {
                    WeXa_SR_EVENT_ReceiveEvent(AddServiceDiscoveryInterface, &record);
                    WeXa_SR_EVENT_ReceiveEvent(RemoveServiceDiscoveryInterface, &record);
                    ++delivered;
                }
            });
        }
        struct Join {
            std::atomic<bool>& done;
            std::vector<std::thread>& threads;
            ~Join()
            {
                done = true;
                for (auto& t : threads) {
                    t.join();
                }
            }
        } join{done, hostThreads};

        const int cycles = nx::testing::rounds(6, 40);
        for (int cycle = 0; cycle < cycles; ++cycle) {
            const int before = delivered;
            ASSERT_TRUE(WeXa_SR_Start()) << "cycle " << cycle;
            // Deliveries come while it runs, and again while it stops.
            EXPECT_TRUE(nx::testing::eventually([&] { return delivered > before + 2; }));
            ASSERT_TRUE(WeXa_SR_Stop()) << "cycle " << cycle;
            EXPECT_EQ(published(), "");
        }
        ASSERT_TRUE(WeXa_SR_Start());
        EXPECT_EQ(get("/id").size(), 36U);
        EXPECT_TRUE(WeXa_SR_Stop());
        EXPECT_TRUE(listening_sockets().empty());
    });
}

// Another library's dispatcher is used and left where it is.
TEST_F(Registry_start_stop, another_librarys_dispatcher_stays)
{
    Poco::SharedPtr<OEMInterface::OEMDispatcher> other(new OEMInterface::OEMDispatcher);
    sfw_registry_test::Stand_in_host otherHost(external_ip);
    otherHost.registerWith([&](const void* context, CallbackID_t id, const void* function) {
        return other->registerCallback(id, context, function);
    });
    ASSERT_TRUE(ApplicationServices::registerService(other));
    host(external_ip);

    inside(*m_space, [&] {
        ASSERT_TRUE(WeXa_SR_Start());
        EXPECT_EQ(m_log.count("Warning: OEM Bridge is already initialised"), 1U);
        // The framework's calls go to the dispatcher it found.
        EXPECT_EQ(otherHost.events(), "1000 1001:1");
        EXPECT_EQ(m_host->events(), "");
        // Stop took out only its own entries: no dispatcher of its own.
        EXPECT_FALSE(WeXa_SR_Stop());
        EXPECT_EQ(published(), "dispatcher");
        EXPECT_EQ(ApplicationServices::getService<OEMInterface::OEMDispatcher>().get(), other.get());
    });
    ApplicationServices::unregisterService<OEMInterface::OEMDispatcher>();
    otherHost.unregisterFrom(*other);
}

TEST(Registry_stop, without_a_start_finds_nothing_to_stop)
{
    EXPECT_FALSE(WeXa_SR_Stop());
    EXPECT_FALSE(WeXa_SR_Stop());
}

}  // namespace
