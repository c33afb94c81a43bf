// The communication observable with the runtime in stub mode: the monitor
// and a test client of the selftest interfaces meet in one process.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include <unistd.h>

#include "adaptive/AP_HK_serviceinterface.h"
#include "com_observable.h"
#include "fake_system_call.h"
#include "nx/testing/fresh_process.h"
#include "nx/testing/hostile_peer.h"
#include "housekeeping/HK_AP_serviceinterface.h"
#include "housekeeping/HK_JP_serviceinterface.h"
#include "observable_factory.h"
#include "java/JP_HK_serviceinterface.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/skip.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/wait.h"
#include "oz/com/runtime/component_singleton.h"
#include "test_rounds.h"

namespace platwatch {
namespace {

using namespace std::chrono_literals;
using Mode = oz::com::cpp_binding::Method_call_processing_mode;
namespace hosts = oz::plk::partition;

struct Null_listener final : ObservableListener {
    void on_observable_state(Observable&, const std::string&, bool) override {}
};

// The values that arrive on one subscribed event, with their arrival times.
template <typename Proxy, auto event>
class Response_reader {
public:
    Response_reader()
    {
        std::vector<typename Proxy::Handle_type> found;
        EXPECT_TRUE(nx::testing::eventually([&] {
            found = Proxy::find_service("*");
            return !found.empty();
        }));
        m_proxy = std::make_unique<Proxy>(found.front());
        auto& subscriber = (*m_proxy).*event;
        subscriber.set_receive_handler([this] {
            auto& events = (*m_proxy).*event;
            events.update();
            const auto samples = events.get_cached_samples();
            if (!samples.empty()) {
                std::lock_guard lock(m_mutex);
                m_values.emplace_back(*samples.back(), std::chrono::steady_clock::now());
            }
        });
        subscriber.subscribe(0, 1);
    }
    ~Response_reader()
    {
        ((*m_proxy).*event).unset_receive_handler();
        ((*m_proxy).*event).unsubscribe();
    }

    // The arrival time of `value`, once it came.
    std::optional<std::chrono::steady_clock::time_point> arrival(std::uint32_t value)
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [received, at] : m_values) {
            if (received == value) {
                return at;
            }
        }
        return std::nullopt;
    }

private:
    std::unique_ptr<Proxy> m_proxy;
    std::mutex m_mutex;
    std::vector<std::pair<std::uint32_t, std::chrono::steady_clock::time_point>> m_values;
};

class ComObservableTest : public ::testing::Test {
protected:
    std::shared_ptr<Observable> make(const std::string& hostname)
    {
        nx::testing::write_file(dir.file("hostname"), hostname + "\n");
        return make_com_observable(&listener, 100, 1, "svcbrokerd", system, dir.file("hostname"));
    }

    nx::testing::Log_capture log;
    oz::com::runtime::Component_singleton runtime{true, ""};
    nx::testing::Temp_dir dir;
    std::shared_ptr<test::Fake_system_call> system = std::make_shared<test::Fake_system_call>();
    Null_listener listener;
};

TEST_F(ComObservableTest, HostnameFileDecidesThePartition)
{
    EXPECT_EQ(partition_index(hosts::housekeeping_host), Partition::housekeeping);
    EXPECT_EQ(partition_index(hosts::adaptive_host), Partition::adaptive);
    EXPECT_EQ(partition_index(hosts::java_host), Partition::java);
    EXPECT_EQ(partition_index(std::string(hosts::adaptive_host) + " "), Partition::unrecognised);
    EXPECT_EQ(partition_index(""), Partition::unrecognised);

    nx::testing::write_file(dir.file("emulator"), std::string(hosts::emulator_host) + "\nsecond line\n");
    EXPECT_EQ(read_hostname(dir.file("emulator")), hosts::housekeeping_host);
    nx::testing::write_file(dir.file("crlf"), std::string(hosts::adaptive_host) + "\r\n");
    EXPECT_EQ(partition_index(read_hostname(dir.file("crlf"))), Partition::unrecognised);
    EXPECT_EQ(read_hostname(dir.file("missing")), "");
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kFatal, "PLW: hostname file cannot be found."));

    for (int i = 0; i < 200; ++i) {
        const auto value = generate_reference_value();
        ASSERT_GE(value, 1u);
        ASSERT_LE(value, 200u);
    }
}

// The echo comes back through the monitor's own subscription; the check
// succeeds on it, and again after a stop and a new start.
TEST_F(ComObservableTest, SelftestEchoAndRestart)
{
    auto observable = make(hosts::adaptive_host);
    observable->init_api();
    ASSERT_TRUE(nx::testing::eventually([&] { return observable->check_api(); }, 30s));
    log.clear();
    EXPECT_TRUE(observable->check_api());
    EXPECT_FALSE(log.contains(ara::log::LogLevel::kError, "COM: Expected value"));
    const auto reference = log.containing("Reference_Value: ");
    const auto received = log.containing("Received_Value from selftest: ");
    ASSERT_EQ(reference.size(), 1u);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(reference[0].text.substr(17), received[0].text.substr(30));

    observable->stop();
    observable->init_api();
    ASSERT_TRUE(nx::testing::eventually([&] { return observable->check_api(); }, 30s));
}

// Nobody echoes on an unsubscribed selftest: the check fails instead of
// reporting a working middleware.
TEST_F(ComObservableTest, MissingEchoFailsTheCheck)
{
    auto observable = make(hosts::java_host);
    observable->init_api();
    ASSERT_TRUE(nx::testing::eventually([&] { return observable->check_api(); }, 30s));
    observable->stop(); // unsubscribes and withdraws the offer
    log.clear();
    EXPECT_FALSE(observable->check_api());
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kError, "COM: Expected value"));
}

TEST_F(ComObservableTest, UnrecognisedPartitionSendsNothing)
{
    auto observable = make("somewhere-else");
    observable->init_api();
    EXPECT_TRUE(observable->check_api());
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kError, "COM: Invalid hostname: somewhere-else"));
}

// The factory's communication observable reads the deployment's fixed host
// name file: in a fresh run with a mount namespace of its own, whose run
// folder is an empty tmpfs, the file is the test's.
TEST_F(ComObservableTest, FactoryObservableReadsTheFixedHostnameFile)
{
    constexpr const char* no_namespace = "no mount namespace";
    const std::string outcome = nx::testing::run_in_fresh_process([&]() -> std::string {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", "/var/run", "tmpfs", 0, "mode=0755") != 0) {
            return no_namespace;
        }
        const std::filesystem::path file(hostname_path);
        if (make_observable(listener, 0, 100, 1, "svcbrokerd", system) == nullptr ||
            !log.contains(ara::log::LogLevel::kFatal, "PLW: hostname file cannot be found.")) {
            return "without the file: no fatal line";
        }
        std::filesystem::create_directories(file.parent_path());
        nx::testing::write_file(file.string(), "somewhere-else\n");
        log.clear();
        if (!make_observable(listener, 0, 100, 1, "svcbrokerd", system)->check_api() ||
            !log.contains(ara::log::LogLevel::kError, "COM: Invalid hostname: somewhere-else")) {
            return "the file's name was not taken";
        }
        return "";
    });
    if (outcome == no_namespace) {
        NX_SKIP_MISSING("a private mount namespace");
    }
    EXPECT_EQ(outcome, "");
}

// A test client on the housekeeping partition's interfaces: each query is
// answered with its own value on the paired response event, promptly, and
// the Java partition's queries are answered although the adaptive
// partition never asks.
TEST_F(ComObservableTest, HousekeepingAnswersEachPartitionsQueries)
{
    adaptive::skeleton::AP_HK_serviceinterfaceSkeleton ap_query("AP_HK", Mode::event);
    java::skeleton::JP_HK_serviceinterfaceSkeleton jp_query("JP_HK", Mode::event);
    ap_query.OfferService();
    jp_query.OfferService();

    auto observable = make(hosts::housekeeping_host);
    observable->init_api();
    Response_reader<housekeeping::proxy::HK_JP_serviceinterfaceProxy,
                    &housekeeping::proxy::HK_JP_serviceinterfaceProxy::HK_JP_response_data>
        jp_answers;
    Response_reader<housekeeping::proxy::HK_AP_serviceinterfaceProxy,
                    &housekeeping::proxy::HK_AP_serviceinterfaceProxy::HK_AP_response_data>
        ap_answers;
    ASSERT_TRUE(nx::testing::eventually([&] { return log.contains_text("Subscribe Event with instance id JP_HK"); }));
    ASSERT_TRUE(nx::testing::eventually([&] { return log.contains_text("Subscribe Event with instance id AP_HK"); }));

    // Until the subscriptions reach the skeletons, queries may go nowhere:
    // repeat the first one until it is answered.
    ASSERT_TRUE(nx::testing::eventually([&] {
        jp_query.JP_HK_query_data.Send(1000);
        std::this_thread::sleep_for(20ms);
        return jp_answers.arrival(1000).has_value();
    }));
    std::vector<std::chrono::milliseconds> delays;
    for (std::uint32_t value = 1; value <= 20; ++value) {
        const auto sent = std::chrono::steady_clock::now();
        jp_query.JP_HK_query_data.Send(value);
        ASSERT_TRUE(nx::testing::eventually([&] { return jp_answers.arrival(value).has_value(); })) << value;
        delays.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(*jp_answers.arrival(value) - sent));
    }
    std::sort(delays.begin(), delays.end());
    // About 30 ms by design; the median with a wide margin for a loaded,
    // sanitized build.
    EXPECT_LT(delays[delays.size() / 2], 300ms);

    ASSERT_TRUE(nx::testing::eventually([&] {
        ap_query.AP_HK_query_data.Send(77);
        std::this_thread::sleep_for(20ms);
        return ap_answers.arrival(77).has_value();
    }));
    observable->stop();
    observable.reset();
    ap_query.StopOfferService();
    jp_query.StopOfferService();
}

// Reconnects (init_api, as the internal timer makes them after the
// retries) meet the check on another thread and the reply thread answering
// a stream of queries: skeletons are replaced under every send, one reply
// thread runs however often the observable reconnected, and afterwards
// queries are answered and the echo comes again.
TEST_F(ComObservableTest, ReconnectsMeetTheCheckAndTheReplyThread)
{
    java::skeleton::JP_HK_serviceinterfaceSkeleton jp_query("JP_HK", Mode::event);
    jp_query.OfferService();
    auto observable = make(hosts::housekeeping_host);
    observable->init_api();
    ASSERT_TRUE(nx::testing::eventually([&] { return observable->check_api(); }, 30s));
    const auto threads_before = nx::testing::process_usage(::getpid());
    ASSERT_TRUE(threads_before);

    std::atomic<bool> done{false};
    std::thread checker([&] {
        while (!done) {
            observable->check_api();
        }
    });
    std::thread asker([&] {
        for (std::uint32_t value = 1; !done; ++value) {
            jp_query.JP_HK_query_data.Send(value);
            std::this_thread::sleep_for(2ms);
        }
    });
    for (int round = 0; round < nx::testing::rounds(5, 50); ++round) {
        observable->init_api();
    }
    done = true;
    checker.join();
    asker.join();
    // The two threads of this test are gone; a second reply thread would
    // not be.
    EXPECT_TRUE(nx::testing::eventually([&] {
        const auto now = nx::testing::process_usage(::getpid());
        return now && now->threads <= threads_before->threads;
    }, 10s));

    Response_reader<housekeeping::proxy::HK_JP_serviceinterfaceProxy,
                    &housekeeping::proxy::HK_JP_serviceinterfaceProxy::HK_JP_response_data>
        jp_answers;
    EXPECT_TRUE(nx::testing::eventually([&] {
        jp_query.JP_HK_query_data.Send(4242);
        std::this_thread::sleep_for(20ms);
        return jp_answers.arrival(4242).has_value();
    }));
    EXPECT_TRUE(nx::testing::eventually([&] { return observable->check_api(); }, 30s));
    observable->stop();
    observable.reset();
    jp_query.StopOfferService();
}

// A partition's query service that goes is reported; the text for the
// adaptive partition's carries a trailing blank.
TEST_F(ComObservableTest, AQueryServiceThatGoesIsReported)
{
    adaptive::skeleton::AP_HK_serviceinterfaceSkeleton ap_query("AP_HK", Mode::event);
    java::skeleton::JP_HK_serviceinterfaceSkeleton jp_query("JP_HK", Mode::event);
    ap_query.OfferService();
    jp_query.OfferService();
    auto observable = make(hosts::housekeeping_host);
    observable->init_api();
    ASSERT_TRUE(nx::testing::eventually([&] { return log.contains_text("Subscribe Event with instance id AP_HK"); }));
    ASSERT_TRUE(nx::testing::eventually([&] { return log.contains_text("Subscribe Event with instance id JP_HK"); }));
    const auto errors = [&](const std::string& text) {
        std::size_t n = 0;
        for (const auto& record : log.records()) {
            n += record.level == ara::log::LogLevel::kError && record.text == text ? 1 : 0;
        }
        return n;
    };
    ap_query.StopOfferService();
    EXPECT_TRUE(nx::testing::eventually([&] { return errors("Lost Event server instance ") >= 1; }));
    jp_query.StopOfferService();
    EXPECT_TRUE(nx::testing::eventually([&] { return errors("Lost Event server instance") >= 1; }));
    observable->stop();
    observable.reset();
}

} // namespace
} // namespace platwatch
