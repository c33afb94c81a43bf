// The process-wide byte accounting with a reporter of the test's own: the
// first reporter stays, counts go to it, reset stops it.
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "nx/testing/log_capture.h"
#include "nx/testing/wait.h"
#include "service/usage_reporting.h"

namespace {

// The reporting proxy's stand-in: the test plays the find (its handler is
// kept) and answers each report when it chooses.
struct Held_reports {
    std::mutex mutex;
    std::function<void(std::vector<int>)> find;
    std::vector<std::uint64_t> asked;
    std::promise<void> asked_once;
    std::promise<bool> answer;
    std::shared_future<bool> answered = answer.get_future().share();
};
Held_reports* held = nullptr;

struct Report_answer {
    bool result;
};

class Held_proxy {
public:
    using Handle_type = int;
    explicit Held_proxy(int) {}
    static oz::com::cpp_binding::Find_service_handle start_find_service(std::function<void(std::vector<int>)> handler,
                                                                        const std::string&)
    {
        const std::lock_guard guard(held->mutex);
        held->find = std::move(handler);
        return {1, nullptr, nullptr};
    }
    static void stop_find_service(oz::com::cpp_binding::Find_service_handle)
    {
        const std::lock_guard guard(held->mutex);
        held->find = nullptr;
    }
    std::future<Report_answer> report_bytes_written(const std::string&, std::uint64_t count)
    {
        std::shared_future<bool> answer;
        {
            const std::lock_guard guard(held->mutex);
            held->asked.push_back(count);
            if (held->asked.size() == 1) {
                held->asked_once.set_value();
            }
            answer = held->answered;
        }
        return std::async(std::launch::async, [answer] { return Report_answer{answer.get()}; });
    }
};

class Counting_reporter final : public ara::ucm::report::Reporting {
public:
    void start() override { ++starts; }
    void stop() override { ++stops; }
    void add_written_bytes(std::uint64_t count) override { bytes += count; }
    bool send_report() override
    {
        sent.push_back(bytes);
        bytes = 0;
        return true;
    }
    int starts = 0;
    int stops = 0;
    std::uint64_t bytes = 0;
    std::vector<std::uint64_t> sent;
};

TEST(Ucm_io_stats, FirstReporterStaysUntilReset)
{
    auto& stats = ara::ucm::Io_stats::get_instance();
    stats.add_written_bytes(5);
    EXPECT_FALSE(stats.send_report()) << "no reporter yet";

    auto first = std::make_shared<Counting_reporter>();
    auto second = std::make_shared<Counting_reporter>();
    stats.set_reporting(first);
    stats.set_reporting(second);
    EXPECT_EQ(first->starts, 1);
    EXPECT_EQ(second->starts, 0);
    for (std::uint64_t count : {100U, 200U, 300U}) {
        stats.add_written_bytes(count);
    }
    EXPECT_TRUE(stats.send_report());
    EXPECT_EQ(first->sent, std::vector<std::uint64_t>{600});
    EXPECT_EQ(second->bytes, 0U);

    stats.reset();
    EXPECT_EQ(first->stops, 1);
    EXPECT_FALSE(stats.send_report());
    stats.set_reporting(second);
    EXPECT_EQ(second->starts, 1);
    stats.reset();
}

} // namespace

namespace {

// A report travels while the installation goes on: bytes added meanwhile
// stay for the next report, the find dropping the proxy (the persistency
// daemon went) does not pull it from under the report in flight, and a
// stop meanwhile lets it end. Afterwards nothing is reported without a
// proxy, and a new one takes the kept bytes.
TEST(Ucm_per_reporting, AReportInFlightMeetsAdditionsTheDaemonGoingAndAStop)
{
    Held_reports reports;
    held = &reports;
    constexpr std::chrono::seconds bound{5};
    auto reporter = std::make_shared<ara::ucm::report::Per_reporting<Held_proxy>>("ucm");
    reporter->start();
    const auto find = [&](std::vector<int> handles) {
        std::function<void(std::vector<int>)> handler;
        {
            const std::lock_guard guard(reports.mutex);
            handler = reports.find;
        }
        if (handler) {
            handler(std::move(handles));
        }
    };
    find({7});
    reporter->add_written_bytes(100);
    auto first = std::async(std::launch::async, [&] { return reporter->send_report(); });
    const bool travelling = reports.asked_once.get_future().wait_for(bound) == std::future_status::ready;
    std::thread adder([&] {
        for (int i = 0; i < 50; ++i) {
            reporter->add_written_bytes(1);
        }
    });
    adder.join();
    find({});
    std::thread stopper([&] { reporter->stop(); });
    stopper.join();
    reports.answer.set_value(true);
    const bool ended = first.wait_for(bound) == std::future_status::ready;
    ASSERT_TRUE(travelling);
    ASSERT_TRUE(ended) << "the report in flight never ended";
    EXPECT_TRUE(first.get());
    EXPECT_EQ(reports.asked, std::vector<std::uint64_t>{100});
    EXPECT_EQ(reporter->get_bytes_written(), 50U) << "what came while the report travelled";

    nx::testing::Log_capture log;
    EXPECT_FALSE(reporter->send_report()) << "the daemon is gone";
    EXPECT_TRUE(log.contains_text("Cannot report usage statistics to per: service not available"));
    reporter->start();
    find({8});
    EXPECT_TRUE(reporter->send_report());
    EXPECT_EQ(reports.asked, (std::vector<std::uint64_t>{100, 50}));
    EXPECT_EQ(reporter->get_bytes_written(), 0U);
    reporter->stop();
    held = nullptr;
}

} // namespace
