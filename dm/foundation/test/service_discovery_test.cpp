/*
 * Exercises Service_discovery in two ways: a scripted proxy type lets the first test feed find
 * results by hand on its own thread, and a real VIN skeleton drives the other two through the
 * runtime. Across these runs the availability flag follows the latest result, while the proxy is
 * built once and then kept, even through a loss. The last test adds a reader thread and a stop on
 * another thread, and uses a gate and a journal to fix the order in which they meet the callback.
 */
#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "nx/testing/gate.h"
#include "nx/testing/journal.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/wait.h"
#include "oz/com/runtime/component_singleton.h"
#include "oz/dm/doip/VINInformation.h"
#include "oz/dm/foundation/service_discovery.h"

namespace oz::dm::foundation {
namespace {

using Level = ara::log::LogLevel;

// A proxy type whose find the test drives by hand: handles are numbers, and
// a negative one makes the constructor throw.
struct Scripted_proxy {
    struct Handle_type {
        int id = 0;
    };
    struct Impl {
        // The callback is dropped, so no result arrives by itself; the test calls
        // find_service_callback_internal in its place.
        static oz::com::cpp_binding::Find_service_handle
        start_find_service(std::function<void(std::vector<Handle_type>)>, const nx::com::runtime::Instance_id&,
                           oz::com::log::Generic_logger&)
        {
            ++starts;
            return {};
        }
        static void stop_find_service(oz::com::cpp_binding::Find_service_handle) { ++stops; }
        // Static, so the counts belong to the process and not to one discovery; the expected 0 and
        // then 1 stops rely on that single running total.
        static inline int starts = 0;
        static inline int stops = 0;
    };
    explicit Scripted_proxy(const Handle_type& handle) : id(handle.id)
    {
        if (handle.id < 0) {
            throw std::runtime_error("cannot build");
        }
    }
    int id;
};

template <typename Proxy>
class Recording_discovery : public Service_discovery<Proxy> {
public:
    std::vector<Proxy*> results;

protected:
    // Keeps null results too, so the list shows one entry for each callback, in order.
    void on_find_service_result(Proxy* proxy) override { results.push_back(proxy); }
};

using Handles = std::vector<Scripted_proxy::Handle_type>;

TEST(Service_discovery, follows_the_service_and_keeps_its_first_proxy)
{
    nx::testing::Log_capture log;
    Recording_discovery<Scripted_proxy> discovery;
    // A stop before any start is logged with an empty instance ID but must not reach the binding,
    // hence the zero stops below.
    discovery.stop_find_service();
    EXPECT_TRUE(log.contains_in("DM", Level::kInfo,
                                "Service_discovery::stop_find_service: Instance ID [] stop_find_service "
                                "service_discovery 66 "));
    EXPECT_EQ(Scripted_proxy::Impl::stops, 0);

    discovery.start_find_service("vin");
    EXPECT_TRUE(log.contains_in("DM", Level::kInfo,
                                "Service_discovery::start_find_service: Instance ID [vin] start_find_service "
                                "service_discovery 40 "));
    discovery.find_service_callback_internal({}); // nothing found yet
    EXPECT_FALSE(discovery.is_service_available());
    EXPECT_EQ(discovery.get_proxy(), nullptr);

    discovery.find_service_callback_internal(Handles{{-1}}); // the proxy cannot be built
    EXPECT_FALSE(discovery.is_service_available());
    EXPECT_TRUE(log.contains_prefix(Level::kInfo,
                                    "Service_discovery::find_service_callback_internal: Unknown exception for "
                                    "instance ID [vin] find_service_callback_internal service_discovery 126 "));

    // With two handles the first one wins, so the proxy carries id 1 and handle 2 is ignored.
    discovery.find_service_callback_internal(Handles{{1}, {2}});
    ASSERT_TRUE(discovery.is_service_available());
    Scripted_proxy* first = discovery.get_proxy();
    EXPECT_EQ(first->id, 1);
    discovery.find_service_callback_internal({}); // lost
    EXPECT_FALSE(discovery.is_service_available());
    EXPECT_EQ(discovery.get_proxy(), first);
    discovery.find_service_callback_internal(Handles{{3}}); // found again
    EXPECT_TRUE(discovery.is_service_available());
    EXPECT_EQ(discovery.get_proxy(), first);
    EXPECT_EQ(log.count("Proxy created for instance ID [vin]"), 1u);
    // Counts the callbacks that brought a handle: {-1}, {1, 2} and {3}. The failed construction is
    // included, the two empty results are not.
    EXPECT_EQ(log.count("Service_discovery::find_service_callback: Service started for instance ID [vin]"), 3u);

    // The fourth entry comes from the loss: the hook still receives the kept proxy, so a non-null
    // argument does not mean the service is available.
    EXPECT_EQ(discovery.results, (std::vector<Scripted_proxy*>{nullptr, nullptr, first, first, first}));
    discovery.stop_find_service();
    EXPECT_EQ(Scripted_proxy::Impl::stops, 1);
    EXPECT_TRUE(discovery.is_service_available()) << "a stop freezes the flag";
}

// The real binding in one process: the runtime in stub mode, a skeleton of
// the VIN service offered and withdrawn.
class Vin_service : public oz::dm::doip::skeleton::VINInformationSkeleton {
public:
    Vin_service() : VINInformationSkeleton("vin", oz::com::cpp_binding::Method_call_processing_mode::event) {}
    nx::com::Future<void> Cancel(const std::map<std::string, std::string>&) override
    {
        // The promise is fulfilled before its future is handed out, so the caller gets a result
        // that is ready at once.
        nx::com::Promise<void> promise;
        promise.set_value();
        return promise.get_future();
    }
    nx::com::Future<oz::dm::doip::VINInformation::Read::Output> Read(const std::map<std::string, std::string>&) override
    {
        nx::com::Promise<oz::dm::doip::VINInformation::Read::Output> promise;
        promise.set_value({});
        return promise.get_future();
    }
};

TEST(Service_discovery, finds_loses_and_finds_again_a_real_service)
{
    nx::testing::Log_capture log;
    // Declared before the discovery, so the runtime is destroyed after it.
    oz::com::runtime::Component_singleton runtime{true, ""};
    Service_discovery<oz::dm::doip::proxy::VINInformationProxy> discovery;
    discovery.start_find_service("vin");
    EXPECT_FALSE(discovery.is_service_available());
    Vin_service service;
    service.OfferService();
    ASSERT_TRUE(nx::testing::eventually([&] { return discovery.is_service_available(); }));
    auto* proxy = discovery.get_proxy();
    ASSERT_NE(proxy, nullptr);
    service.StopOfferService();
    // The loss must be seen before the second offer; otherwise the next wait could succeed on the
    // flag left over from the first one.
    ASSERT_TRUE(nx::testing::eventually([&] { return !discovery.is_service_available(); }));
    service.OfferService();
    ASSERT_TRUE(nx::testing::eventually([&] { return discovery.is_service_available(); }));
    EXPECT_EQ(discovery.get_proxy(), proxy);
    discovery.stop_find_service();
    service.StopOfferService();
    EXPECT_EQ(log.count("Proxy created for instance ID [vin]"), 1u);
}

// A stop meets a find callback under way (held in the holder's result),
// while another thread reads the availability and the proxy throughout:
// the stop returns only after the callback has, and a reader that sees the
// service available always finds its proxy.
TEST(Service_discovery, a_stop_waits_for_the_callback_under_way_and_readers_find_the_proxy)
{
    class Held_discovery : public Service_discovery<oz::dm::doip::proxy::VINInformationProxy> {
    public:
        // Stops here, while gate and journal still exist; by the time the base destructor runs,
        // both members are gone and the override is no longer reached. After the explicit stop in
        // the test this is a second call.
        ~Held_discovery() override { stop_find_service(); }
        nx::testing::Gate gate;
        nx::testing::Journal journal;

    protected:
        void on_find_service_result(oz::dm::doip::proxy::VINInformationProxy* proxy) override
        {
            // Only the first result with a proxy is held. Once the gate is open, later results
            // neither block nor add a second journal line.
            if (proxy != nullptr && !gate.is_open()) {
                gate.pass();
                // Written after the release but still inside the callback, so a stop that did not
                // wait could get its own line in first.
                journal.add("callback returns");
            }
        }
    };
    nx::testing::Log_capture log;
    oz::com::runtime::Component_singleton runtime{true, ""};
    Held_discovery discovery;
    std::atomic<bool> reading{true};
    std::atomic<int> without_proxy{0};
    std::jthread reader([&] {
        while (reading) {
            // The flag is read before the proxy, so a flag raised before the proxy is stored would
            // be counted. A loss between the two reads does no harm, because the proxy is kept.
            if (discovery.is_service_available() && discovery.get_proxy() == nullptr) {
                ++without_proxy;
            }
        }
    });
    discovery.start_find_service("vin");
    Vin_service service;
    service.OfferService();
    ASSERT_TRUE(discovery.gate.wait_held());
    // The callback is still held in the hook, so this shows that the flag is raised before the
    // hook is called.
    EXPECT_TRUE(discovery.is_service_available());
    std::future<void> stop;
    // Needs its own thread: the stop blocks until the callback returns, and the gate is opened by
    // this one.
    stop = std::async(std::launch::async, [&] {
        discovery.stop_find_service();
        discovery.journal.add("stop returns");
    });
    // Makes sure the stop has begun while the callback is still held; opening the gate earlier
    // could let the callback finish first and prove nothing.
    ASSERT_TRUE(log.wait_for("Service_discovery::stop_find_service: Instance ID [vin]"));
    discovery.gate.open();
    stop.get();
    EXPECT_EQ(discovery.journal.lines(), (std::vector<std::string>{"callback returns", "stop returns"}));
    reading = false;
    // Joined before the count is read, so the value is final.
    reader.join();
    EXPECT_EQ(without_proxy.load(), 0);
    service.StopOfferService();
}

} // namespace
} // namespace oz::dm::foundation
