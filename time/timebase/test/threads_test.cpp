// Time bases used from several application threads at once, and the offset
// master's receive thread meeting them: every reading and every flag stays
// whole, the last offset stored wins, and a proxy goes while offsets still
// arrive.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ara/time/resource_proxy.h"
#include "nx/testing/child_process.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/wait.h"
#include "oz/tsyn/common/timestamp_connection.h"
#include "test_rounds.h"

namespace {

using namespace std::chrono_literals;
using ara::time::InstanceIdentifier;
using ara::time::MasterTimeBaseResourceProxy;
using ara::time::SlaveTimeBaseResourceProxy;

// Each reading of the provider writes its flags: readers on two threads
// meet there.
TEST(Time_base_threads, ReadersOnTwoThreadsOfOneSlaveSeeWholeReadingsAndFlags)
{
    SlaveTimeBaseResourceProxy proxy(SlaveTimeBaseResourceProxy::FindResource(InstanceIdentifier("synchronized")));
    auto& base = proxy.asSynchSlave();
    std::atomic<bool> wrong{false};
    auto reader = [&] {
        for (int round = 0; round < nx::testing::rounds(2000, 20000); ++round) {
            const auto before = base.now();
            const auto status = base.getTimeBaseStatus();
            // Without a PTP device: the monotonic clock, never synchronised.
            if (status->getStatusFlag(ara::time::StatusFlag::kSynchronized) ||
                !status->getStatusFlag(ara::time::StatusFlag::kTimeOut) || base.calculateTimeDiff(before) < 0ns) {
                wrong = true;
            }
        }
    };
    std::thread first(reader);
    std::thread second(reader);
    first.join();
    second.join();
    EXPECT_FALSE(wrong.load());
}

class Time_base_threads_with_daemon : public ::testing::Test {
protected:
    void SetUp() override { oz::tsyn::common::Timestamp_Connection_Impl::set_uds_filelocation(socket); }
    void TearDown() override { oz::tsyn::common::Timestamp_Connection_Impl::set_uds_filelocation(""); }

    nx::testing::Temp_dir dir{"timebase_threads_"};
    std::string socket = dir.file("tsyn_offset.socket");
};

// The daemon's offsets (receive thread) and an application's setOffset and
// reads (two more threads) meet on the one offset; once each side has had
// its last word, that word holds.
TEST_F(Time_base_threads_with_daemon, DaemonOffsetsAndLocalSetsMeetAndTheLastStoreWins)
{
    nx::testing::Child_process daemon({TSYN_OFFSETD, "--socket", socket, "--offset", "1"});
    ASSERT_TRUE(daemon.wait_for_output("listening"));
    MasterTimeBaseResourceProxy proxy(MasterTimeBaseResourceProxy::FindResource(InstanceIdentifier("offset")));
    auto& base = proxy.asOffsetMaster();
    ASSERT_EQ(base.getOffset(), 1ns);

    const int rounds = nx::testing::rounds(300, 3000);
    std::atomic<bool> done{false};
    std::atomic<bool> wrong{false};
    std::thread setter([&] {
        for (int i = 0; i < rounds; ++i) {
            base.setOffset(std::chrono::nanoseconds(-i - 1));
        }
    });
    std::thread reader([&] {
        while (!done) {
            const auto offset = base.getOffset();
            // Only values that someone stored: 1 .. rounds and 424242 from
            // the daemon, -1 .. -rounds and 77 from the application.
            const bool stored = offset == 424242ns || offset == 77ns ||
                (offset != 0ns && std::chrono::abs(offset) <= std::chrono::nanoseconds(rounds));
            if (!stored) {
                wrong = true;
            }
            (void)base.now();
            (void)base.getTimeBaseStatus();
        }
    });
    std::string offsets;
    for (int i = 1; i <= rounds; ++i) {
        offsets += std::to_string(i) + "\n";
    }
    ASSERT_TRUE(daemon.write(offsets));
    setter.join();
    // The daemon speaks last: its offset holds, whatever the setter left.
    ASSERT_TRUE(daemon.write("424242\n"));
    EXPECT_TRUE(nx::testing::eventually([&] { return base.getOffset() == 424242ns; }));
    // Then the application: its offset holds and reaches the daemon.
    base.setOffset(77ns);
    EXPECT_EQ(base.getOffset(), 77ns);
    EXPECT_TRUE(daemon.wait_for_output("received 77\n"));
    done = true;
    reader.join();
    EXPECT_FALSE(wrong.load());
}

// Proxies go while the daemon sends offsets to them: the receive thread
// ends before the time base it writes to.
TEST_F(Time_base_threads_with_daemon, AProxyGoesWhileOffsetsArrive)
{
    nx::testing::Child_process daemon({TSYN_OFFSETD, "--socket", socket, "--offset", "1"});
    ASSERT_TRUE(daemon.wait_for_output("listening"));
    std::atomic<bool> done{false};
    std::thread sender([&] {
        for (int i = 2; !done; ++i) {
            if (!daemon.write(std::to_string(i) + "\n")) {
                return;
            }
            std::this_thread::sleep_for(1ms);
        }
    });
    for (int round = 0; round < nx::testing::rounds(20, 200); ++round) {
        MasterTimeBaseResourceProxy proxy(MasterTimeBaseResourceProxy::FindResource(InstanceIdentifier("offset")));
        const auto first = proxy.asOffsetMaster().getOffset();
        // Some later offset came in on the receive thread before the proxy goes.
        EXPECT_TRUE(nx::testing::eventually([&] { return proxy.asOffsetMaster().getOffset() != first; }));
    }
    done = true;
    sender.join();
}

} // namespace
