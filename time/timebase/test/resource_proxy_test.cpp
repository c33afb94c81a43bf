// Resource proxies and time bases: identifiers, conversions, the pure local
// clock, and the offset master against the stand-in daemon.

#include <gtest/gtest.h>

#include <chrono>

#include "ara/time/resource_proxy.h"
#include "nx/testing/child_process.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/wait.h"
#include "oz/tsyn/common/timestamp_connection.h"

namespace {

using namespace std::chrono_literals;
using ara::time::InstanceIdentifier;
using ara::time::MasterTimeBaseResourceProxy;
using ara::time::SlaveTimeBaseResourceProxy;
using ara::time::TimeBaseType;

// Runs the action and returns the text of the std::runtime_error it throws, or empty text if it
// throws nothing, so a comparison with an expected message also fails when no error came. Other
// exception types pass through to the test.
std::string failure_of(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "";
}

struct Find_case {
    bool master;
    std::string identifier;
    std::string name; // empty: rejected
    TimeBaseType type;
    std::string provider;
};

TEST(Time_resource_proxy, FindResourceMatchesWholeNamesOnly)
{
    // Both proxies take pure_local, local and the wildcard to the same entry. The name offset
    // works only for masters and synchronized only for slaves, while "Local" and a trailing space
    // show that case and blanks count.
    const std::vector<Find_case> cases{
        {true, "pure_local", "pure_local", TimeBaseType::kPureLocal, "tsp_impl_local_os_time"},
        {true, "local", "pure_local", TimeBaseType::kPureLocal, "tsp_impl_local_os_time"},
        {true, "*", "pure_local", TimeBaseType::kPureLocal, "tsp_impl_local_os_time"},
        {true, "offset", "offset", TimeBaseType::kOffsetMaster, "tsp_impl_telm1_synch_slave"},
        {true, "synchronized", "", {}, ""},
        {true, "", "", {}, ""},
        {true, "Local", "", {}, ""},
        {true, "pure_local ", "", {}, ""},
        {false, "pure_local", "pure_local", TimeBaseType::kPureLocal, "tsp_impl_local_os_time"},
        {false, "local", "pure_local", TimeBaseType::kPureLocal, "tsp_impl_local_os_time"},
        {false, "*", "pure_local", TimeBaseType::kPureLocal, "tsp_impl_local_os_time"},
        {false, "synchronized", "synchronized", TimeBaseType::kSynchSlave, "tsp_impl_telm1_synch_slave"},
        {false, "offset", "", {}, ""},
        {false, "", "", {}, ""},
        {false, "Local", "", {}, ""},
        {false, "pure_local ", "", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.master ? "master " : "slave ") + c.identifier);
        const InstanceIdentifier identifier(c.identifier);
        if (c.name.empty()) {
            const auto text = failure_of([&] {
                c.master ? (void)MasterTimeBaseResourceProxy::FindResource(identifier)
                         : (void)SlaveTimeBaseResourceProxy::FindResource(identifier);
            });
            // The identifier is repeated at the end of the message; the master's text has no class
            // and method in front.
            EXPECT_EQ(text,
                      (c.master ? "cannot assign instance identifier: "
                                : "SlaveTimeBaseResourceProxy::FindResource() cannot assign instance "
                                  "identifier: ") +
                          c.identifier);
            continue;
        }
        const auto handle = c.master ? MasterTimeBaseResourceProxy::FindResource(identifier)
                                     : SlaveTimeBaseResourceProxy::FindResource(identifier);
        EXPECT_EQ(handle.name, c.name);
        EXPECT_EQ(handle.type, c.type);
        EXPECT_EQ(handle.provider_name, c.provider);
    }
    // The one-character constructor must give the same text as the Any constant.
    EXPECT_EQ(InstanceIdentifier('*').toString(), InstanceIdentifier::Any.toString());
}

TEST(Time_resource_proxy, PureLocalIsTheSystemClockWithinAMillisecond)
{
    SlaveTimeBaseResourceProxy proxy(SlaveTimeBaseResourceProxy::FindResource(InstanceIdentifier("pure_local")));
    auto& base = proxy.asPureLocal();
    // Repeated calls give the same object, not a new time base each time.
    EXPECT_EQ(&base, &proxy.asPureLocal());
    for (int i = 0; i < 100; ++i) {
        // Each reading is bracketed by two system clock readings, so its allowed range runs from
        // before - 1 ms to after + 1 ms, however long the loop step takes.
        const auto before = std::chrono::system_clock::now().time_since_epoch();
        const auto now = base.now().time_since_epoch();
        const auto after = std::chrono::system_clock::now().time_since_epoch();
        ASSERT_GE(now + 1ms, before);
        ASSERT_LE(now, after + 1ms);
    }
    const auto status = base.getTimeBaseStatus();
    EXPECT_TRUE(status->getStatusFlag(ara::time::StatusFlag::kSynchronized));
    EXPECT_FALSE(status->getStatusFlag(ara::time::StatusFlag::kTimeOut));
    // 7 names no flag, so getStatusFlag falls out of its switch and returns false.
    EXPECT_FALSE(status->getStatusFlag(static_cast<ara::time::StatusFlag>(7)));
    EXPECT_EQ(status->getTime().time_since_epoch(), status->getUnderlyingTime().time_since_epoch());
}

TEST(Time_resource_proxy, ConversionsAndBuildsCheckTheType)
{
    MasterTimeBaseResourceProxy master(MasterTimeBaseResourceProxy::FindResource(InstanceIdentifier("local")));
    // The handle made from "local" has the pure local type, so asking for the others throws; the
    // proxy still reports its type afterwards.
    EXPECT_EQ(failure_of([&] { master.asOffsetMaster(); }),
              "MasterTimeBaseResourceProxy::asOffsetMaster() time base type does not match");
    EXPECT_EQ(failure_of([&] { master.asSynchMaster(); }),
              "MasterTimeBaseResourceProxy::asSynchMaster() time base type does not match");
    EXPECT_EQ(master.getType(), TimeBaseType::kPureLocal);

    SlaveTimeBaseResourceProxy slave(SlaveTimeBaseResourceProxy::FindResource(InstanceIdentifier("*")));
    EXPECT_EQ(failure_of([&] { slave.asSynchSlave(); }),
              "SlaveTimeBaseResourceProxy::asSynchSlave() time base type does not match");

    // The provider name is valid here, so it is the type that gets rejected.
    EXPECT_EQ(failure_of([] {
                  MasterTimeBaseResourceProxy({"x", TimeBaseType::kSynchSlave, "tsp_impl_local_os_time"});
              }),
              "MasterTimeBaseResourceProxy::setup() bad time base type");
    EXPECT_EQ(failure_of([] {
                  SlaveTimeBaseResourceProxy({"x", TimeBaseType::kOffsetMaster, "tsp_impl_local_os_time"});
              }),
              "SlaveTimeBaseResourceProxy::SlaveTimeBaseResourceProxy() bad time base type");
    // The provider is built first, so its message wins over a bad type.
    EXPECT_EQ(failure_of([] {
                  SlaveTimeBaseResourceProxy({"x", TimeBaseType::kOffsetMaster, "gps"});
              }),
              "SlaveTimeBaseResourceProxy::SlaveTimeBaseResourceProxy() cannot assign time synchronization "
              "provider: gps");
    EXPECT_EQ(failure_of([] {
                  MasterTimeBaseResourceProxy({"x", TimeBaseType::kSynchSlave, "gps"});
              }),
              "MasterTimeBaseResourceProxy::setup() cannot assign time synchronization provider: gps");

    // Built by hand with an empty name: type and provider decide what is built.
    SlaveTimeBaseResourceProxy offset_slave({"", TimeBaseType::kOffsetSlave, "tsp_impl_local_os_time"});
    EXPECT_EQ(offset_slave.getType(), TimeBaseType::kOffsetSlave);
    const auto now = offset_slave.asOffsetSlave().now().time_since_epoch();
    EXPECT_LT(std::chrono::abs(now - std::chrono::system_clock::now().time_since_epoch()), 1s);

    // No identifier leads to a synchronised master; a handle made by hand does.
    MasterTimeBaseResourceProxy synch_master({"", TimeBaseType::kSynchMaster, "tsp_impl_local_os_time"});
    EXPECT_EQ(synch_master.getType(), TimeBaseType::kSynchMaster);
    EXPECT_EQ(failure_of([&] { synch_master.asPureLocal(); }),
              "MasterTimeBaseResourceProxy::asPureLocal() time base type does not match");
    auto& synch = synch_master.asSynchMaster();
    EXPECT_EQ(&synch, &synch_master.asSynchMaster());
    EXPECT_LT(std::chrono::abs(synch.now().time_since_epoch() - std::chrono::system_clock::now().time_since_epoch()),
              1s);
}

TEST(Time_resource_proxy, SynchronizedSlaveWithoutPtpDeviceIsMonotonicAndTimedOut)
{
    nx::testing::Log_capture log;
    // No fake system calls are installed here, so the provider searches the machine itself; the
    // expected flags belong to the monotonic fallback, used when no PTP device opens.
    SlaveTimeBaseResourceProxy proxy(SlaveTimeBaseResourceProxy::FindResource(InstanceIdentifier("synchronized")));
    auto& base = proxy.asSynchSlave();
    const auto reading = base.now();
    EXPECT_TRUE(log.contains_in("NOTS", ara::log::LogLevel::kVerbose, "SynchSlaveTB_impl::now()"));
    const auto difference = base.calculateTimeDiff(reading);
    // The later reading minus the earlier one; the monotonic clock does not run backwards, so the
    // difference cannot be negative.
    EXPECT_GE(difference, 0ns);
    EXPECT_LT(difference, 1s);
    const auto status = base.getTimeBaseStatus();
    EXPECT_FALSE(status->getStatusFlag(ara::time::StatusFlag::kSynchronized));
    EXPECT_TRUE(status->getStatusFlag(ara::time::StatusFlag::kTimeOut));
}

class Time_offset_master : public ::testing::Test {
protected:
    // The path is static state that the offset master reads while it builds its own connection, so
    // it is set before a proxy exists and replaced afterwards to keep it from later tests.
    void SetUp() override { oz::tsyn::common::Timestamp_Connection_Impl::set_uds_filelocation(socket); }
    void TearDown() override { oz::tsyn::common::Timestamp_Connection_Impl::set_uds_filelocation(""); }

    nx::testing::Temp_dir dir{"timebase_"};
    // Needs dir in its initialiser, so it must stay declared after it.
    std::string socket = dir.file("tsyn_offset.socket");
};

TEST_F(Time_offset_master, TakesTheDaemonsOffsetsAndRefusesSetTimeOnAnUnsynchronisedClock)
{
    nx::testing::Child_process daemon({TSYN_OFFSETD, "--socket", socket, "--offset", "5000000000"});
    // The connection is made when the time base is built, so the daemon has to be listening by
    // then; ASSERT ends the test if it is not.
    ASSERT_TRUE(daemon.wait_for_output("listening"));
    MasterTimeBaseResourceProxy proxy(MasterTimeBaseResourceProxy::FindResource(InstanceIdentifier("offset")));
    auto& base = proxy.asOffsetMaster();
    // 5000000000 ns are 5 s. There is no polling: the daemon's first offset must have arrived by
    // the time asOffsetMaster() returns.
    EXPECT_EQ(base.getOffset(), 5s);

    nx::testing::Log_capture log;
    timespec monotonic{};
    ::clock_gettime(CLOCK_MONOTONIC, &monotonic);
    // The provider has fallen back to the monotonic clock, so now() should be that clock plus 5 s;
    // 500 ms cover the time between the two readings.
    const auto expected = std::chrono::seconds(monotonic.tv_sec) + std::chrono::nanoseconds(monotonic.tv_nsec) + 5s;
    EXPECT_LT(std::chrono::abs(base.now().time_since_epoch() - expected), 500ms);
    EXPECT_TRUE(log.contains_in("TYOM", ara::log::LogLevel::kVerbose, "OffsetMasterTB_impl::now()"));

    daemon.write("-3\n");
    // The new offset arrives on the connection's receive thread, so the test has to poll for it.
    EXPECT_TRUE(nx::testing::eventually([&] { return base.getOffset() == -3ns; }));

    base.setOffset(11ns);
    EXPECT_TRUE(daemon.wait_for_output("received 11\n"));
    // No polling here, since setOffset stores the value itself before it returns.
    EXPECT_EQ(base.getOffset(), 11ns);

    EXPECT_EQ(failure_of([&] { base.setTime(ara::time::OffsetMasterTB::time_point(1s)); }),
              "underlying time base is not synchronized");
    EXPECT_EQ(failure_of([&] { base.updateTime(ara::time::OffsetMasterTB::time_point(1s)); }),
              "underlying time base is not synchronized");
    // Both refused calls threw before reaching setOffset, so the 11 ns are still there.
    EXPECT_EQ(base.getOffset(), 11ns);
    const auto status = base.getTimeBaseStatus();
    EXPECT_FALSE(status->getStatusFlag(ara::time::StatusFlag::kSynchronized));
    EXPECT_TRUE(status->getStatusFlag(ara::time::StatusFlag::kTimeOut));
}

TEST_F(Time_offset_master, SetTimeOnASynchronisedClockSendsTheOffsetToTheDaemon)
{
    nx::testing::Child_process daemon({TSYN_OFFSETD, "--socket", socket, "--offset", "0"});
    ASSERT_TRUE(daemon.wait_for_output("listening"));
    // The real-time clock as the provider: always synchronised.
    MasterTimeBaseResourceProxy proxy({"offset", TimeBaseType::kOffsetMaster, "tsp_impl_local_os_time"});
    auto& base = proxy.asOffsetMaster();
    // setTime throws without this flag, so the test stops here if it is missing.
    ASSERT_TRUE(base.getTimeBaseStatus()->getStatusFlag(ara::time::StatusFlag::kSynchronized));

    const auto wanted = std::chrono::system_clock::now().time_since_epoch() + 3600s;
    base.setTime(ara::time::OffsetMasterTB::time_point(std::chrono::duration_cast<std::chrono::nanoseconds>(wanted)));
    // The offset is wanted minus the provider's time: an hour, less the moment since wanted was
    // computed.
    EXPECT_LT(std::chrono::abs(base.getOffset() - 3600s), 1s);
    EXPECT_LT(std::chrono::abs(base.now().time_since_epoch() - wanted), 1s);
    // The number sent is the number stored, so the daemon's line can be compared exactly although
    // the offset is not known beforehand.
    EXPECT_TRUE(daemon.wait_for_output("received " + std::to_string(base.getOffset().count()) + "\n"))
        << daemon.output();

    base.updateTime(ara::time::OffsetMasterTB::time_point(std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch() - 60s)));
    // The new offset replaces the old one: about -60 s and not 3540 s, so adding 60 s gives nearly
    // 0.
    EXPECT_LT(std::chrono::abs(base.getOffset() + 60s), 1s);
    EXPECT_TRUE(daemon.wait_for_output("received " + std::to_string(base.getOffset().count()) + "\n"))
        << daemon.output();
}

TEST_F(Time_offset_master, WithoutDaemonHasOffsetZeroAndTimesOut)
{
    // No daemon was started on this test's path; building the time base must still succeed, with
    // the initial offset of 0.
    MasterTimeBaseResourceProxy proxy(MasterTimeBaseResourceProxy::FindResource(InstanceIdentifier("offset")));
    EXPECT_EQ(proxy.asOffsetMaster().getOffset(), 0ns);
    EXPECT_TRUE(proxy.asOffsetMaster().getTimeBaseStatus()->getStatusFlag(ara::time::StatusFlag::kTimeOut));
}

} // namespace
