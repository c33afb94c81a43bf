// The process-wide byte accounting with a reporter of the test's own: the
// first reporter stays, counts go to it, reset stops it.
#include <gtest/gtest.h>

#include "service/usage_reporting.h"

namespace {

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
