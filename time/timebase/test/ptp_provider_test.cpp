// The PTP provider through a stand-in system-call wrapper: device search,
// dynamic clock id, flags and the range checks of a reading.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <limits>

#include "nx/testing/log_capture.h"
#include "oz/time/tsp/time_synchronization_provider.h"
#include "oz/tsyn/common/sys_call_wrapper.h"

namespace {

using namespace std::chrono_literals;
using oz::time::tsp::TSP_Impl_TELM1_Synch_Slave;

// One scripted answer of clock_gettime: a nonzero result fails with error in errno and leaves time
// unused, while 0 hands out time.
struct Reading {
    int result;
    int error;
    timespec time;
};

// Plays the device directory, the device and its clock from public fields. A test sets entries,
// device_fd and readings, then looks at opened, read_clock and closed to see what was called.
class Fake_ptp : public oz::tsyn::common::Sys_Call_Wrapper {
public:
    std::vector<std::string> entries;
    bool directory_exists = true;
    int device_fd = 3;
    std::string opened;
    // Taken from the front, one per call; once empty, calls go to the real clock.
    std::deque<Reading> readings;
    clockid_t read_clock = 0;
    // Stays -1 until close() is called, which lets a test see that nothing was closed.
    int closed = -1;
    bool fail_close = false;

    DIR* opendir(const char* path) override
    {
        if (!directory_exists || std::strcmp(path, TSP_Impl_TELM1_Synch_Slave::sysfs_directory) != 0) {
            return nullptr;
        }
        m_next = 0;
        // Only a non-null token: readdir and closedir here ignore it, and it must not reach the
        // real directory functions.
        return reinterpret_cast<DIR*>(this);
    }
    dirent* readdir(DIR*) override
    {
        if (m_next >= entries.size()) {
            return nullptr;
        }
        // Cleared in full, and at most size minus one characters are copied, so the name stays
        // zero-terminated. The entry is reused, so a returned pointer shows the next name after
        // another call.
        m_entry = {};
        std::strncpy(m_entry.d_name, entries[m_next++].c_str(), sizeof(m_entry.d_name) - 1);
        return &m_entry;
    }
    int closedir(DIR*) override { return 0; }
    int open(const char* path, int) override
    {
        // Noted before the result is decided, so a test can see the path of a device that failed
        // to open.
        opened = path;
        if (device_fd < 0) {
            errno = EACCES;
        }
        return device_fd;
    }
    int close(int fd) override
    {
        closed = fd;
        if (fail_close) {
            errno = EIO;
            return -1;
        }
        return 0;
    }
    int clock_gettime(int clock, timespec* time) override
    {
        read_clock = clock;
        if (readings.empty()) {
            return ::clock_gettime(clock, time);
        }
        const auto reading = readings.front();
        readings.pop_front();
        if (reading.result != 0) {
            errno = reading.error;
            return reading.result;
        }
        *time = reading.time;
        return 0;
    }

private:
    std::size_t m_next = 0;
    dirent m_entry{};
};

class Time_ptp_provider : public ::testing::Test {
protected:
    // Installed before the test body creates a provider. Providers are locals of the body, so
    // their closing calls still reach the fake before TearDown removes it.
    void SetUp() override { oz::tsyn::common::set_sys_call_wrapper(fake); }
    void TearDown() override { oz::tsyn::common::set_sys_call_wrapper(nullptr); }
    std::shared_ptr<Fake_ptp> fake = std::make_shared<Fake_ptp>();
};

TEST_F(Time_ptp_provider, FindsTheFirstPtpEntryAndReadsItsDynamicClock)
{
    // The dot entries and pps0 are passed over, and ptp1 wins over ptp2 because it is listed
    // first.
    fake->entries = {".", "..", "pps0", "ptp1", "ptp2"};
    fake->readings = {{0, 0, {12, 345}}};
    {
        TSP_Impl_TELM1_Synch_Slave provider;
        EXPECT_EQ(fake->opened, "/dev/ptp1");
        // Linux derives a dynamic clock id from a descriptor as (~fd << 3) | 3: for fd 3, ~3 is
        // -4, shifted it is -32, and with the low bits set -29.
        EXPECT_EQ(provider.clock_id(), -29);
        EXPECT_FALSE(provider.is_synchronized());
        EXPECT_TRUE(provider.is_timed_out());
        EXPECT_EQ(provider.get_time(), 12s + 345ns);
        EXPECT_EQ(fake->read_clock, -29);
        EXPECT_TRUE(provider.is_synchronized());
        EXPECT_FALSE(provider.is_timed_out());
    }
    EXPECT_EQ(fake->closed, 3);
}

TEST_F(Time_ptp_provider, WithoutPtpEntryFallsBackToTheMonotonicClock)
{
    struct Case {
        bool exists;
        std::vector<std::string> entries;
        const char* opened; // the device tried, which cannot be opened
    };
    // Three ways to end without a device: no directory although ptp0 is listed, no ptp entry, and
    // a ptp4 that open() refuses.
    for (const auto& c : {Case{false, {"ptp0"}, ""}, Case{true, {"pps0"}, ""}, Case{true, {"ptp4"}, "/dev/ptp4"}}) {
        SCOPED_TRACE(c.opened);
        nx::testing::Log_capture log;
        fake->directory_exists = c.exists;
        fake->entries = c.entries;
        fake->device_fd = -1;
        fake->opened.clear();
        {
            TSP_Impl_TELM1_Synch_Slave provider;
            EXPECT_EQ(provider.clock_id(), CLOCK_MONOTONIC);
            EXPECT_EQ(fake->opened, c.opened);
            // The queue of readings is empty, so these come from the real monotonic clock. Even
            // successful readings leave the fallback unsynchronised and timed out.
            for (int reading = 0; reading < 2; ++reading) {
                EXPECT_GT(provider.get_time(), 0ns);
                EXPECT_FALSE(provider.is_synchronized());
                EXPECT_TRUE(provider.is_timed_out());
            }
        }
        EXPECT_TRUE(log.contains_in("TYP1", ara::log::LogLevel::kError,
                                    "TSP_Impl_TELM1_Synch_Slave::open_ptp() No ptp device available!"));
        // The search error is expected exactly when no device path was tried: true for the first
        // two cases, false for ptp4, which was found but not opened.
        EXPECT_EQ(*c.opened == '\0',
                  log.contains_in("TYP1", ara::log::LogLevel::kError,
                                  "TSP_Impl_TELM1_Synch_Slave::find_device() No ptp device found from the given path !"));
        // No descriptor, nothing to close.
        EXPECT_EQ(fake->closed, -1);
    }
}

TEST_F(Time_ptp_provider, AFailedCloseOfTheDeviceIsOnlyLogged)
{
    fake->entries = {"ptp0"};
    fake->fail_close = true;
    nx::testing::Log_capture log;
    {
        TSP_Impl_TELM1_Synch_Slave provider;
    }
    // The close was attempted on descriptor 3, and its failure shows up as a log entry, since the
    // destructor has finished without throwing.
    EXPECT_EQ(fake->closed, 3);
    EXPECT_TRUE(log.contains_in("TYP1", ara::log::LogLevel::kError,
                                "TSP_Impl_TELM1_Synch_Slave::~TSP_Impl_TELM1_Synch_Slave() File descriptor close "
                                "failed. errno: " +
                                    std::to_string(EIO)));
}

TEST_F(Time_ptp_provider, ReadingsAreRangeCheckedAndTimeOutsFlagged)
{
    // Every level let through, so the reading path's guarded messages are built.
    nx::testing::Log_capture log;
    fake->entries = {"ptp0"};
    TSP_Impl_TELM1_Synch_Slave provider;
    // In order: seconds at the limit, the largest valid nanoseconds, a time-out, nanoseconds one
    // too many, negative seconds, a hard error. The int64 maximum is 9'223'372'036'854'775'807 ns,
    // so 9'223'372'036 s fits alone but could overflow once up to 999'999'999 ns are added.
    fake->readings = {{0, 0, {9'223'372'036, 0}},
                      {0, 0, {1, 999'999'999}},
                      {-1, EAGAIN, {}},
                      {0, 0, {1, 1'000'000'000}},
                      {0, 0, {-1, 0}},
                      {-1, EIO, {}}};
    EXPECT_EQ(provider.get_time().count(), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(provider.get_time(), 1s + 999'999'999ns);
    // EAGAIN counts as a time-out and not as a failure: the result is 0 and the synchronised flag
    // stays set.
    EXPECT_EQ(provider.get_time(), 0ns);
    EXPECT_TRUE(provider.is_timed_out());
    EXPECT_TRUE(provider.is_synchronized());
    EXPECT_THROW(provider.get_time(), std::runtime_error);
    EXPECT_THROW(provider.get_time(), std::runtime_error); // negative seconds
    // Caught by hand because the text matters too, while EXPECT_THROW checks only the type.
    // ADD_FAILURE marks a call that returns.
    try {
        provider.get_time();
        ADD_FAILURE();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(),
                     "TSP_Impl_TELM1_Synch_Slave::set_status_flags() could not read time from timer device.");
    }
    EXPECT_TRUE(provider.is_timed_out());

    using ara::log::LogLevel;
    const std::string cls = "TSP_Impl_TELM1_Synch_Slave::";
    for (const auto& [level, text] : std::vector<std::pair<LogLevel, std::string>>{
             {LogLevel::kVerbose, cls + "get_time() Entry"},
             {LogLevel::kVerbose, cls + "read_time() time spec seconds:1 time spec nanoseconds:999999999"},
             {LogLevel::kVerbose, cls + "get_time() chrono seconds:1 chrono nanoseconds:999999999"},
             {LogLevel::kVerbose, cls + "get_time() Exit"},
             {LogLevel::kError,
              cls + "get_time() ptp returned seconds value that is larger than nanoseconds::max()"},
             {LogLevel::kDebug, cls + "set_status_flags() time out"},
             {LogLevel::kError, cls + "get_time() ptp returned nanoseconds value that is larger than 1s"},
             {LogLevel::kError, cls + "read_time() error: " + std::to_string(EIO)},
             {LogLevel::kError, cls + "set_status_flags() could not read time from timer device."},
         }) {
        EXPECT_TRUE(log.contains_in("NOTS", level, text)) << text;
    }
    // Exactly the readings that got past the checks end with the exit message.
    EXPECT_EQ(log.count_in("NOTS", LogLevel::kVerbose, cls + "get_time() Exit"), 2U);
}

} // namespace
