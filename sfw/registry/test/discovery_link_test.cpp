// The discovery link between a real discovery facade (not started: the
// notices are raised on its event as its threads would) and the registry's
// service container, with a trigger that records what reaches it.

#include "ServiceDiscoveryLink.h"

#include <gtest/gtest.h>

#include <Poco/Exception.h>

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "ServiceRegistryData/ServiceContainer.h"
#include "SubscrTriggerSR.h"
#include "log_capture_channel.h"
#include "nx/testing/gate.h"
#include "nx/testing/wait.h"
#include "test_rounds.h"
#include "sr_host_standin.h"
#include "sfw/util/ApplicationServices.h"

namespace {

using Wexa::ServiceDiscovery::ServiceDiscovery;
using Wexa::ServiceDiscovery::WexaServiceDescription;
using Wexa::ServiceRegistry::ServiceDiscoveryLink;
using Wexa::ServiceRegistry::SubscrTriggerSR;
using Wexa::ServiceRegistry::Data::ServiceContainer;
using Payload = ServiceDiscovery::ServiceListEventPayload;

// What the link pushed to the subscribers, and from which thread.
class Recording_trigger : public SubscrTriggerSR {
public:
    struct Push {
        Wexa::Command::HttpRequest::RequestType type;
        std::string path;
        bool withObject;
        std::thread::id thread;
    };

    bool manualTrigger(const Wexa::Command::HttpRequest::RequestType type, const Wexa::Command::UrlPath& path,
                       const Poco::JSON::Object* sourceObject) override
    {
        if (hold_first != nullptr && !m_held.exchange(true)) {
            hold_first->pass();  // a subscriber that reads slowly
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pushes.push_back({type, path.getUri().getPath(), sourceObject != nullptr, std::this_thread::get_id()});
        m_changed.notify_all();
        return true;
    }

    std::vector<Push> waitFor(std::size_t count)
    {
        nx::testing::wait_until(m_mutex, m_changed, [&] { return m_pushes.size() >= count; });
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_pushes;
    }

    // Set before the first push: it waits there until the gate opens.
    nx::testing::Gate* hold_first = nullptr;

private:
    std::atomic<bool> m_held{false};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Push> m_pushes;
};

WexaServiceDescription description(const std::string& name, uint16_t port)
{
    return WexaServiceDescription(name, {"1.0"}, {}, Poco::Net::IPAddress("fd00:58::2"), port,
                                  Wexa::ServiceDiscovery::SOME_IP_SD_Types::OptionL4Protocol::TCP, "");
}

class Discovery_link : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_host.registerWith([this](const void* context, CallbackID_t id, const void* function) {
            return m_dispatcher->registerCallback(id, context, function);
        });
        ASSERT_TRUE(ApplicationServices::registerService(m_dispatcher));
        m_container = new ServiceContainer();
        ASSERT_TRUE(ApplicationServices::registerService(m_container));
        m_trigger = new Recording_trigger();
        ASSERT_TRUE(ApplicationServices::registerService<SubscrTriggerSR>(m_trigger));
        m_discovery = new ServiceDiscovery();
        m_link = std::make_unique<ServiceDiscoveryLink>(m_discovery);
    }
    void TearDown() override
    {
        m_link.reset();
        ApplicationServices::unregisterService<SubscrTriggerSR>();
        ApplicationServices::unregisterService<ServiceContainer>();
        ApplicationServices::unregisterService<OEMInterface::OEMDispatcher>();
        m_host.unregisterFrom(*m_dispatcher);
    }

    // Raises the notice on the discovery's event, as its threads do.
    void notify(Payload& payload) { m_discovery->ServiceListChanged.notify(this, payload); }

    std::string discover(const WexaServiceDescription& service)
    {
        Payload payload(Payload::SERVICE_DISCOVERED, &service);
        notify(payload);
        return payload.getLocalUuid();
    }

    sfw_util_test::Framework_log_capture m_log;
    sfw_registry_test::Stand_in_host m_host{"fd00:58::1"};
    Poco::SharedPtr<OEMInterface::OEMDispatcher> m_dispatcher{new OEMInterface::OEMDispatcher};
    Poco::SharedPtr<ServiceContainer> m_container;
    Poco::SharedPtr<Recording_trigger> m_trigger;
    Poco::SharedPtr<ServiceDiscovery> m_discovery;
    std::unique_ptr<ServiceDiscoveryLink> m_link;
};

TEST_F(Discovery_link, discovered_service_is_stored_and_pushed_off_the_discovery_thread)
{
    const std::string id = discover(description("navigation", 47100));

    ASSERT_EQ(id.size(), 36U);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos) << id;
    const auto stored = m_container->getService(id);
    ASSERT_TRUE(stored.second);
    EXPECT_EQ(stored.first->getName(), "navigation");

    const auto pushes = m_trigger->waitFor(1);
    ASSERT_EQ(pushes.size(), 1U);
    EXPECT_EQ(pushes[0].type, Wexa::Command::HttpRequest::PUT);
    EXPECT_EQ(pushes[0].path, "/navigation");
    EXPECT_TRUE(pushes[0].withObject);
    // Not on the thread that raised the notice: the discovery holds its
    // lock while it waits for the link.
    EXPECT_NE(pushes[0].thread, std::this_thread::get_id());
}

TEST_F(Discovery_link, the_same_service_again_is_refused_with_an_empty_id)
{
    ASSERT_FALSE(discover(description("navigation", 47100)).empty());
    EXPECT_EQ(discover(description("NAVIGATION", 47100)), "");
    EXPECT_EQ(m_log.count("Error: Failed to add Offered Service \"NAVIGATION\"."), 1U);
    EXPECT_EQ(m_log.count("Error: Failed to add SD Service to ServiceRegistry."), 1U);
    // Another port is another service.
    EXPECT_FALSE(discover(description("navigation", 47101)).empty());
    EXPECT_EQ(m_trigger->waitFor(2).size(), 2U);
}

TEST_F(Discovery_link, gone_service_is_taken_out_once_by_its_exact_id)
{
    const std::string id = discover(description("navigation", 47100));
    ASSERT_FALSE(id.empty());

    std::string upper = id;
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    Payload wrongCase(Payload::SERVICE_GONE, upper);
    notify(wrongCase);
    EXPECT_TRUE(m_container->getService(id).second);

    Payload gone(Payload::SERVICE_GONE, id);
    notify(gone);
    EXPECT_FALSE(m_container->getService(id).second);
    const auto pushes = m_trigger->waitFor(2);
    ASSERT_EQ(pushes.size(), 2U);
    EXPECT_EQ(pushes[1].type, Wexa::Command::HttpRequest::DELETE);
    EXPECT_EQ(pushes[1].path, "/navigation");
    EXPECT_FALSE(pushes[1].withObject);

    Payload again(Payload::SERVICE_GONE, id);
    notify(again);
    EXPECT_EQ(m_log.count("Error: Failed to remove Offered Service with UUID \"" + id + "\": not found."), 1U);
    EXPECT_EQ(m_log.count("Error: Failed to remove SD Service from ServiceRegistry."), 2U);
}

// The discovery raises its notices on its receiving thread and on its
// expiry worker, and the store is changed meanwhile by request threads. The
// same service announced on two threads at once is stored once; gone on two
// threads at once, it is taken out once; each change is pushed once.
TEST_F(Discovery_link, notices_on_two_threads_at_once_change_the_store_once_each)
{
    const int rounds = nx::testing::rounds(100, 1000);
    const auto service = description("navigation", 47100);
    auto both = [](const std::function<void()>& a, const std::function<void()>& b) {
        std::atomic<int> ready{0};
        std::thread other([&] {
            ++ready;
            while (ready.load() < 2) {
            }
            b();
        });
        ++ready;
        while (ready.load() < 2) {
        }
        a();
        other.join();
    };
    // A request thread's registrations of other names go on all the while.
    std::atomic<bool> done{false};
    std::thread requests([&] {
        for (int i = 0; !done; ++i) {
            const auto other = description("other", static_cast<uint16_t>(48000 + i % 4));
            Poco::SharedPtr<Wexa::ServiceRegistry::Data::ServiceRegistryMicroServiceInfo> added;
            m_container->addService(&other, added);
            if (!added.isNull()) {
                m_container->extractByUUIDValue(added->getIdString());
            }
        }
    });
    int stored = 0;
    int removed = 0;
    for (int round = 0; round < rounds; ++round) {
        std::string first, second;
        both([&] { first = discover(service); }, [&] { second = discover(service); });
        stored += first.empty() ? 0 : 1;
        stored += second.empty() ? 0 : 1;
        const std::string id = first.empty() ? second : first;
        ASSERT_FALSE(id.empty());
        both(
            [&] {
                Payload gone(Payload::SERVICE_GONE, id);
                notify(gone);
            },
            [&] {
                Payload gone(Payload::SERVICE_GONE, id);
                notify(gone);
            });
        removed += m_container->getService(id).second ? 0 : 1;
    }
    done = true;
    requests.join();
    EXPECT_EQ(stored, rounds) << "announced twice at once, stored twice";
    EXPECT_EQ(removed, rounds);
    const auto pushes = m_trigger->waitFor(2 * static_cast<std::size_t>(rounds));
    EXPECT_EQ(pushes.size(), 2 * static_cast<std::size_t>(rounds));
    for (std::size_t i = 0; i < pushes.size(); ++i) {
        EXPECT_EQ(pushes[i].type, i % 2 == 0 ? Wexa::Command::HttpRequest::PUT : Wexa::Command::HttpRequest::DELETE)
            << "push " << i;
    }
}

// A subscriber that reads slowly holds the worker in its first push: the
// pushes that wait are bounded, the store takes every change all the same
// (additions and removals past the bound), the dropped pushes are said once
// and never as a failed change of the store, and once the worker has
// caught up a change is pushed again.
TEST_F(Discovery_link, pushes_waiting_for_a_slow_subscriber_are_bounded)
{
    nx::testing::Gate slow;
    m_trigger->hold_first = &slow;
    constexpr std::size_t kMax = ServiceDiscoveryLink::kMaxQueuedPushes;
    ASSERT_FALSE(discover(description("service", 40000)).empty());
    ASSERT_TRUE(slow.wait_held());
    std::vector<std::string> ids;
    // The push under way counts: kMax - 1 more wait, three are dropped.
    for (std::size_t i = 1; i < kMax + 3; ++i) {
        ids.push_back(discover(description("service", static_cast<uint16_t>(40000 + i))));
    }
    for (const std::string& id : ids) {
        EXPECT_TRUE(m_container->getService(id).second) << id;
    }
    // Removals past the bound: taken out of the store, their pushes dropped.
    for (std::size_t i = 0; i < 5; ++i) {
        Payload gone(Payload::SERVICE_GONE, ids[i]);
        notify(gone);
        EXPECT_FALSE(m_container->getService(ids[i]).second) << ids[i];
    }
    EXPECT_EQ(m_log.count("Warning: Subscriptions of the service list are not told of \"service\" and of the "
                          "changes after it while " + std::to_string(kMax) + " pushes wait (said once until there is "
                          "room)."),
              1U);
    EXPECT_EQ(m_log.count("Error: "), 0U);

    slow.open();
    EXPECT_EQ(m_trigger->waitFor(kMax).size(), kMax);
    // Room again: the next change is pushed, after the queued ones.
    ASSERT_FALSE(discover(description("later", 41000)).empty());
    const auto pushes = m_trigger->waitFor(1 + kMax);
    ASSERT_EQ(1 + kMax, pushes.size());
    EXPECT_EQ(pushes.back().path, "/later");
}

TEST_F(Discovery_link, notices_without_their_data_or_of_an_unknown_kind_change_nothing)
{
    const struct {
        Payload payload;
        const char* line;
    } cases[] = {
        {Payload(Payload::SERVICE_DISCOVERED, static_cast<const WexaServiceDescription*>(nullptr)),
         "Error: AddService notification without valid ServiceDescription received."},
        {Payload(Payload::SERVICE_GONE, std::string()), "Error: RemoveService notification without valid UUID received."},
        {Payload(static_cast<Payload::EventType>(2), std::string("6ba7b810-9dad-11d1-80b4-00c04fd430c8")),
         "Error: Failed to handle Service Discovery Event: Type 0x2 is unknown."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Payload payload = c.payload;
        notify(payload);
        EXPECT_EQ(m_log.count(c.line), 1U);
    }
    EXPECT_EQ(m_trigger->waitFor(0).size(), 0U);
}

TEST(Discovery_link_construction, needs_a_discovery)
{
    try {
        ServiceDiscoveryLink link{Poco::SharedPtr<ServiceDiscovery>()};
        FAIL() << "a link without discovery was built";
    } catch (const Poco::Exception& e) {
        EXPECT_EQ(e.message(), "ServiceDiscoveryLink: no ServiceDiscovery found!");
    }
}

}  // namespace
