#include "sfw/service/Registry/SRServiceMonitor.h"
#include "sfw/service/Registry/ServiceRegistry.h"

#include "fake_registry.h"
#include "log_capture_channel.h"
#include "nx/testing/gate.h"
#include "nx/testing/netns.h"
#include "nx/testing/skip.h"
#include "nx/testing/wait.h"

#include <Poco/Delegate.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace {

using sfw_service_test::FakeRegistry;
using Wexa::Service::RegistryEndpoint;
using Wexa::Service::SRServiceMonitor;

const std::string idA = "0c3c6a5e-3b46-4a0e-9f6e-6f1d2c0a4b11";
const std::string idB = "1d4d7b6f-4c57-4b1f-8a7f-7a2e3d1b5c22";
const std::string idC = "2e5e8c70-5d68-4c20-9b80-8b3f4e2c6d33";

// What a monitor raised, in order.
class MonitorEvents {
public:
    // Keeps a reference to the monitor, so the monitor must outlive this object: the destructor
    // still detaches from it. In the tests this holds because the monitor is declared first and
    // locals are destroyed in reverse order.
    explicit MonitorEvents(SRServiceMonitor& monitor) : m_monitor(monitor)
    {
        m_monitor.ServiceRegistryStatus += Poco::delegate(this, &MonitorEvents::onStatus);
        m_monitor.ServiceEntryGone += Poco::delegate(this, &MonitorEvents::onGone);
    }
    ~MonitorEvents()
    {
        // An equal delegate, the same object and method, is what -= looks for. Without this step
        // the monitor would go on calling into a destroyed listener.
        m_monitor.ServiceRegistryStatus -= Poco::delegate(this, &MonitorEvents::onStatus);
        m_monitor.ServiceEntryGone -= Poco::delegate(this, &MonitorEvents::onGone);
    }

    // Succeeds once at least `count` statuses have come, so more may already be stored. A false
    // result means that wait_until gave up.
    bool waitForStatuses(size_t count)
    {
        // The callbacks notify m_changed after every push, which is what wakes this wait. A push
        // without the notify could leave it asleep until its limit.
        return nx::testing::wait_until(m_mutex, m_changed, [&] { return statuses.size() >= count; });
    }
    bool waitForGone(size_t count)
    {
        return nx::testing::wait_until(m_mutex, m_changed, [&] { return gone.size() >= count; });
    }
    std::vector<SRServiceMonitor::SRStatus> statusList()
    {
        // The copy is made under the lock, so a test can index and compare it while the monitor's
        // thread goes on pushing.
        std::lock_guard<std::mutex> lock(m_mutex);
        return statuses;
    }
    std::vector<std::string> goneList()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return gone;
    }

private:
    // Runs on the thread that raises the event. The monitor is expected to pass no sender, and the
    // value is copied because the reference belongs to the caller.
    void onStatus(const void* sender, SRServiceMonitor::SRStatus& status)
    {
        EXPECT_EQ(nullptr, sender);
        std::lock_guard<std::mutex> lock(m_mutex);
        statuses.push_back(status);
        m_changed.notify_all();
    }
    void onGone(const void* sender, std::string& id)
    {
        EXPECT_EQ(nullptr, sender);
        std::lock_guard<std::mutex> lock(m_mutex);
        gone.push_back(id);
        m_changed.notify_all();
    }

    SRServiceMonitor& m_monitor;
    // Guards both vectors, which the monitor's thread fills and the test's thread reads.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<SRServiceMonitor::SRStatus> statuses;
    std::vector<std::string> gone;
};

// Shortens the waits so that several rounds of checks fit into one test: the first check is due at
// once and the other delays lie between 20 and 200 ms. Timespan(2, 0) is two seconds and no
// microseconds.
SRServiceMonitor::Settings quickSettings(const RegistryEndpoint& endpoint)
{
    SRServiceMonitor::Settings settings;
    // The whole endpoint is assigned before its timeout is replaced. The other way round, the copy
    // would overwrite the two seconds.
    settings.endpoint = endpoint;
    settings.endpoint.timeout = Poco::Timespan(2, 0);
    settings.firstCheck = std::chrono::milliseconds(0);
    settings.period = std::chrono::milliseconds(100);
    settings.retryDelay = std::chrono::milliseconds(20);
    settings.failedDelay = std::chrono::milliseconds(200);
    return settings;
}

RegistryEndpoint monitorEndpointOf(const FakeRegistry& registry)
{
    return RegistryEndpoint("::1", static_cast<Poco::UInt16>(registry.port()));
}

// The standard monitor waits ten seconds for its first check, and ends at
// once when it goes before then.
TEST(RegistryMonitor, TheStandardMonitorStartsWithATenSecondPeriod)
{
    // The start line looked for below is logged at trace priority, so the capture has to be opened
    // at that level.
    sfw_util_test::Framework_log_capture log(Poco::Message::PRIO_TRACE);
    const auto before = std::chrono::steady_clock::now();
    {
        // The inner scope ends the monitor before the clock is read again, so the time measured
        // includes its destruction.
        SRServiceMonitor monitor;
        EXPECT_EQ(log.count("Trace: SRServiceMonitor::SRServiceMonitor Starting SRMonitor (10s period)"), 1u);
    }
    // Five seconds is half the period: a destructor that slept out the first wait would take about
    // ten and fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    EXPECT_EQ(log.count("SRServiceMonitor::onCheckInterval"), 0u);
}

TEST(RegistryMonitor, EntriesTheRegistryNoLongerKnowsAreReportedOncePerCopy)
{
    // A: known; B: answered 302; C: answered 307; D: answered 204; E: unknown.
    const std::string idD = "3f6f9d81-6e79-4d31-8c91-9c405f3d7e44";
    const std::string idE = "40707e92-7f8a-4e42-9da2-ad516a4e8f55";
    FakeRegistry registry({"--known", idA + "=a", "--entry-status", idB + "=302", "--entry-status", idC + "=307",
                           "--entry-status", idD + "=204"});
    ASSERT_TRUE(registry.ready()) << "the python3 stand-in registry did not start";
    SRServiceMonitor monitor(quickSettings(monitorEndpointOf(registry)));
    // Attached before the first id is added, so no report of a missing entry can come ahead of the
    // listener.
    MonitorEvents events(monitor);
    for (const auto& id : {idA, idB, idE, idC, idD, idE}) {
        monitor.addUUID(id);
    }
    ASSERT_TRUE(events.waitForGone(3));
    // The ids went in as A, B, E, C, D, E. A known entry, a 302 and a 307 stay, while a 204 and an
    // unknown id go, so the reports follow the list: E, D, E. The id added twice is reported
    // twice.
    EXPECT_EQ((std::vector<std::string>{idE, idD, idE}), events.goneList());
    EXPECT_EQ((std::vector<std::string>{idA, idB, idC}), monitor.uuids());
    ASSERT_TRUE(events.waitForStatuses(1));
    EXPECT_EQ(SRServiceMonitor::REACHABLE, monitor.status());

    // Further successful checks raise nothing.
    const auto heads = registry.requests("HEAD").size();
    // With three entries left, a round that asks for the registry and each entry makes four HEAD
    // requests, so eight more stand for two further rounds.
    ASSERT_TRUE(nx::testing::eventually([&] { return registry.requests("HEAD").size() >= heads + 8; }));
    // One status for all these rounds: the event marks a change to reachable, not each successful
    // check.
    EXPECT_EQ((std::vector<SRServiceMonitor::SRStatus>{SRServiceMonitor::REACHABLE}), events.statusList());
    for (const auto& head : registry.requests("HEAD")) {
        EXPECT_EQ("HTTP/1.0", head.version);
    }

    monitor.removeUUID(idB);
    EXPECT_EQ((std::vector<std::string>{idA, idC}), monitor.uuids());
    monitor.removeUUIDs();
    EXPECT_TRUE(monitor.uuids().empty());
}

TEST(RegistryMonitor, ARegistryAnsweringOtherThan200IsUnreachableAtTheFifthFailure)
{
    sfw_util_test::Framework_log_capture log;
    FakeRegistry registry({"--mode", "head-404", "--known", idA + "=a"});
    ASSERT_TRUE(registry.ready()) << "the python3 stand-in registry did not start";
    SRServiceMonitor monitor(quickSettings(monitorEndpointOf(registry)));
    monitor.addUUID(idA);
    MonitorEvents events(monitor);
    // The second status is waited for because by then the first round of failures is over, so the
    // log read below holds that round whole.
    ASSERT_TRUE(events.waitForStatuses(2));
    EXPECT_EQ(SRServiceMonitor::UNREACHABLE, events.statusList()[0]);
    // Five failed checks, counted 0 to 4, before the first notification.
    const auto lines = log.channel().lines();
    size_t failures = 0;
    for (const auto& line : lines) {
        if (line.text.find("checkSRFailed ServiceRegistry unavailable. (retry count: ") != std::string::npos) {
            // The count in the line starts at 0, so the first failure must say 0 and the fifth 4.
            // The modulo keeps the expected number within 0 to 4.
            EXPECT_NE(std::string::npos, line.text.find("(retry count: " + std::to_string(failures % 5) + ")"));
            ++failures;
        }
        // Later rounds log the same lines again. Stopping at the first line about the retry limit
        // keeps the total at one round.
        if (line.text.find("N_ReadSR_Retry reached.") != std::string::npos) {
            break;
        }
    }
    EXPECT_EQ(5u, failures);
    // Entries are never checked while the registry is not reachable.
    for (const auto& head : registry.requests("HEAD")) {
        EXPECT_EQ("/", head.target);
    }
    // Failing checks of the registry itself must not be taken as a missing entry: the id stays
    // listed.
    EXPECT_EQ((std::vector<std::string>{idA}), monitor.uuids());
}

TEST(RegistryMonitor, ListenersMayChangeTheListAndDestructionEndsTheChecks)
{
    FakeRegistry registry;
    ASSERT_TRUE(registry.ready()) << "the python3 stand-in registry did not start";
    auto monitor = std::make_unique<SRServiceMonitor>(quickSettings(monitorEndpointOf(registry)));
    struct Readd {
        // Calls back into the monitor from its own notification, so the monitor must not hold a
        // lock on its list while it raises the event. The first call adds an id that is unknown as
        // well, which brings a second call; that one adds nothing and the chain ends.
        void onGone(const void*, std::string& id)
        {
            if (count++ == 0) {
                monitor->addUUID(id + "-again");
            }
        }
        SRServiceMonitor* monitor;
        std::atomic<int> count{0};
    } readd{monitor.get()};
    monitor->ServiceEntryGone += Poco::delegate(&readd, &Readd::onGone);
    monitor->addUUID(idA);
    ASSERT_TRUE(nx::testing::eventually([&] { return readd.count.load() >= 2; }));
    // The second report has just been seen and the list is already empty, so an entry has to leave
    // the list before its listener is called.
    EXPECT_TRUE(monitor->uuids().empty());
    // Detaching needs a live monitor, so it comes before the reset.
    monitor->ServiceEntryGone -= Poco::delegate(&readd, &Readd::onGone);
    monitor.reset();
    // Counted only after the reset has returned. The 300 ms that follow are three check periods,
    // so a thread still at work would add requests.
    const auto after = registry.requests().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(after, registry.requests().size());
}

// A listener of the monitor's thread held in its call: the owner's list
// calls on other threads do not wait for it, the destruction does and then
// ends the watch.
TEST(RegistryMonitor, ListCallsAndTheDestructionMeetAHeldListener)
{
    FakeRegistry registry;
    ASSERT_TRUE(registry.ready()) << "the python3 stand-in registry did not start";
    auto monitor = std::make_unique<SRServiceMonitor>(quickSettings(monitorEndpointOf(registry)));
    nx::testing::Gate gate;
    struct Held {
        void onGone(const void*, std::string& id)
        {
            gone.push_back(id);
            // Blocks the monitor's thread inside the listener until the test opens the gate.
            gate.pass();
        }
        nx::testing::Gate& gate;
        std::vector<std::string> gone;  // on the monitor's thread only
    } held{gate, {}};
    monitor->ServiceEntryGone += Poco::delegate(&held, &Held::onGone);
    monitor->addUUID(idA);
    ASSERT_TRUE(gate.wait_held());

    std::atomic<bool> listed{false};
    // The list calls run on a thread of their own, so a call that blocks shows up as a failed wait
    // on `listed`.
    std::thread owner([&] {
        monitor->addUUID(idB);
        monitor->removeUUID(idB);
        monitor->addUUID(idC);
        listed = true;
    });
    EXPECT_TRUE(nx::testing::eventually([&] { return listed.load(); }));
    // idA left the list before its report and idB was added and removed again, so idC alone
    // remains although the monitor's thread is still held.
    EXPECT_EQ((std::vector<std::string>{idC}), monitor->uuids());

    std::atomic<bool> destroyed{false};
    // The reset needs its own thread because it waits for the listener, which this thread has yet
    // to let go.
    std::thread destroyer([&] {
        monitor.reset();
        destroyed = true;
    });
    EXPECT_FALSE(destroyed.load());
    // The gate opens before the join. In the other order the join would wait for a destructor that
    // waits for the gate.
    gate.open();
    destroyer.join();
    owner.join();
    EXPECT_TRUE(destroyed.load());
    // idC was still listed when the destruction began, yet it is not reported: once the listener
    // returns, the monitor ends without looking at another entry. The join above makes this read
    // safe without a lock.
    EXPECT_EQ((std::vector<std::string>{idA}), held.gone);
    const auto after = registry.requests().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(after, registry.requests().size());
}

// The number of threads of this process.
std::size_t threadCount()
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        ++count;
    }
    return count;
}

// The last owner lets the monitor go inside one of its listeners, on the
// monitor's own thread (the registry becoming reachable, or an entry found
// gone): the destruction does not join that thread, the listener returns,
// nothing more is raised and the thread ends by itself.
TEST(RegistryMonitor, ItsLastOwnerLetsItGoInsideAListener)
{
    const struct {
        const char* name;
        bool onGone;
    } rows[] = {{"reachable", false}, {"entry gone", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakeRegistry registry;
        ASSERT_TRUE(registry.ready()) << "the python3 stand-in registry did not start";
        // Taken after the registry is up and before the monitor exists, so the monitor's thread is
        // the one expected on top of this number.
        const std::size_t threadsBefore = threadCount();
        struct Owner {
            void letGo()
            {
                // Destroys the monitor on the thread that is calling this listener. The owner
                // itself outlives the call, so its counter can still be raised afterwards.
                monitor.reset();
                ++calls;  // after the reset: the test reads the owner once it sees this
            }
            void onStatus(const void*, SRServiceMonitor::SRStatus&) { letGo(); }
            void onGone(const void*, std::string&) { letGo(); }
            std::unique_ptr<SRServiceMonitor> monitor;
            std::atomic<int> calls{0};
        } owner;
        owner.monitor = std::make_unique<SRServiceMonitor>(quickSettings(monitorEndpointOf(registry)));
        if (row.onGone) {
            owner.monitor->addUUID(idA);
            owner.monitor->addUUID(idB);  // a second one gone: never reported
            owner.monitor->ServiceEntryGone += Poco::delegate(&owner, &Owner::onGone);
        } else {
            owner.monitor->ServiceRegistryStatus += Poco::delegate(&owner, &Owner::onStatus);
        }
        EXPECT_TRUE(nx::testing::eventually([&] { return owner.calls.load() > 0; }));
        // The monitor's thread ends on its own once the listener returned.
        EXPECT_TRUE(nx::testing::eventually([&] { return threadCount() <= threadsBefore; }));
        // Read after the thread count has come back down, so no later call can raise it.
        EXPECT_EQ(1, owner.calls.load());
    }
}

// The control unit's set-up: the registry at [::1]:80, in a network
// namespace of the test's own so that the machine's port 80 plays no part.
TEST(RegistryMonitor, RegistryOnTheStandardEndpointGoesAwayAndComesBackWithPartOfItsEntries)
{
    auto space = nx::testing::Net_namespace::create();
    if (!space) {
        NX_SKIP_MISSING("a network namespace (CAP_NET_ADMIN and the ip tool)");
    }
    auto registry = std::make_unique<FakeRegistry>(std::vector<std::string>{}, 80, space->exec_prefix());
    ASSERT_TRUE(registry->ready()) << "the python3 stand-in registry did not start in the namespace";

    // The client's sockets live in the namespace of the thread that opens
    // them, and the monitor's thread is made on this one.
    std::thread inside([&] {
        // Must be the first step of this thread: sockets and threads made before it would belong
        // to the machine's own namespace. A failed ASSERT in this lambda returns from the lambda
        // alone, and the join below still follows.
        space->enter_this_thread();
        sfw_util_test::Framework_log_capture log;
        const RegistryEndpoint standard;
        ASSERT_EQ("::1", standard.host);
        ASSERT_EQ(80, standard.port);

        std::vector<Wexa::MicroServiceInfo> services;
        for (const char* name : {"first", "second", "third"}) {
            Wexa::MicroServiceInfo info(Wexa::Data::XObjectId(-1));
            info.setName(name);
            info.setPort(1);
            info.setDescription("");
            services.push_back(info);
        }
        ASSERT_TRUE(Wexa::Service::ServiceRegistryAbstraction::registerServices(services));
        const auto puts = registry->requests("PUT");
        ASSERT_EQ(3u, puts.size());
        // The first and the last registration arrive over one connection, so the batch reuses it.
        EXPECT_EQ(puts[0].connection, puts[2].connection);
        EXPECT_EQ("chunked", puts[1].header("transfer-encoding"));
        // Withdrawing the third service leaves two to watch below.
        ASSERT_TRUE(Wexa::Service::ServiceRegistryAbstraction::unregisterService(services[2]));
        EXPECT_EQ("0", registry->requests("DELETE").at(0).header("content-length"));

        auto settings = quickSettings(standard);
        SRServiceMonitor monitor(settings);
        MonitorEvents events(monitor);
        monitor.addUUID(services[0].getIdString());
        monitor.addUUID(services[1].getIdString());
        ASSERT_TRUE(events.waitForStatuses(1));
        EXPECT_EQ(SRServiceMonitor::REACHABLE, events.statusList()[0]);
        ASSERT_TRUE(nx::testing::eventually([&] { return registry->requests("HEAD").size() >= 3; }));

        registry->kill();
        ASSERT_TRUE(events.waitForStatuses(2));
        EXPECT_EQ(SRServiceMonitor::UNREACHABLE, events.statusList()[1]);
        EXPECT_EQ(5u, log.count("checkSRFailed ServiceRegistry unavailable."));

        // The second registry takes over port 80, which the kill has freed. It knows the first
        // service only, so the second one must be reported gone and the first must stay listed.
        registry = std::make_unique<FakeRegistry>(
            std::vector<std::string>{"--known", services[0].getIdString() + "=first"}, 80, space->exec_prefix());
        ASSERT_TRUE(registry->ready());
        ASSERT_TRUE(events.waitForGone(1));
        // Until the new registry answers, each round of failed retries says
        // again that it is unreachable (more than one on a busy machine).
        ASSERT_TRUE(nx::testing::eventually([&] {
            // A fresh copy is taken on each try, and both the size and the last element are read
            // from that same copy.
            const auto statuses = events.statusList();
            return statuses.size() >= 3 && statuses.back() == SRServiceMonitor::REACHABLE;
        }));
        const auto statuses = events.statusList();
        // The first and the last status are REACHABLE, so the loop covers what lies between. For
        // four statuses it checks 1 and 2; writing i + 1 < size avoids subtracting from an
        // unsigned size.
        for (std::size_t i = 1; i + 1 < statuses.size(); ++i) {
            EXPECT_EQ(SRServiceMonitor::UNREACHABLE, statuses[i]) << "status " << i;
        }
        EXPECT_EQ((std::vector<std::string>{services[1].getIdString()}), events.goneList());
        EXPECT_EQ((std::vector<std::string>{services[0].getIdString()}), monitor.uuids());
    });
    inside.join();
}

}  // namespace
