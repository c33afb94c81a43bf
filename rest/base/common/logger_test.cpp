/*
 * Checks how loggers number themselves, where their records go and which levels let a record
 * through. Counts live for the whole process and are never reset, so the exact numbers hold
 * because no name is used by two tests. The shared logger's level and the override are
 * process-wide too: a test that changes the level puts it back, and the override is set only in a
 * process of its own.
 */
#include "ara/rest/util/logger.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ara/log/logging.h"
#include "nx/testing/fresh_process.h"
#include "nx/testing/log_capture.h"

namespace ara::rest::util {
namespace {

using ara::log::LogLevel;

TEST(Rest_logger, instance_ids_count_per_name_from_zero)
{
    Logger c0("Client");
    Logger c1("Client");
    Logger s0("Server");
    Logger c2("Client");
    EXPECT_EQ(c0.GetInstanceId(), "[Client~0]");
    EXPECT_EQ(c1.GetInstanceId(), "[Client~1]");
    EXPECT_EQ(c2.GetInstanceId(), "[Client~2]");
    EXPECT_EQ(s0.GetInstanceId(), "[Server~0]");
    // A move carries number 1 along and draws no new one, so the next count asked for below is 3.
    Logger moved(std::move(c1));
    EXPECT_EQ(moved.GetInstanceId(), "[Client~1]");
    // Asking for an id draws the next count, as a new logger would.
    EXPECT_EQ(Logger::GetInstanceIndex("Client"), "[Client~3]");
    EXPECT_EQ(Logger("Client").GetInstanceId(), "[Client~4]");
    EXPECT_EQ(Logger::GetInstanceIndex("Fresh"), "[Fresh~0]");
}

TEST(Rest_logger, a_tag_at_an_address_that_held_another_counts_as_itself)
{
    // One array gives two texts the same address, the case where the thread's cache of recent tags
    // would match by pointer alone.
    char tag[] = "Reused-A";
    const Logger a0(static_cast<const char*>(tag));
    // Same length, so the copy fits. The next look-up finds the pointer but not the text, and goes
    // to the table for an entry of its own.
    std::strcpy(tag, "Reused-B");
    const Logger b0(static_cast<const char*>(tag));
    // A std::string goes through Count, not the cache, and the literal on the next line has
    // another address; both still reach the entries made above and draw 1.
    const Logger a1(std::string("Reused-A"));
    const Logger b1("Reused-B");
    EXPECT_EQ(a0.GetInstanceId(), "[Reused-A~0]");
    EXPECT_EQ(b0.GetInstanceId(), "[Reused-B~0]");
    EXPECT_EQ(a1.GetInstanceId(), "[Reused-A~1]");
    EXPECT_EQ(b1.GetInstanceId(), "[Reused-B~1]");
}

TEST(Rest_logger, concurrent_handles_of_one_name_get_distinct_ids)
{
    // Sized before the threads start, so no element moves. Each thread writes only its own 50
    // places, thread 2 those from 100 to 149, and needs no lock.
    std::vector<std::string> ids(8 * 50);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&ids, t] {
            for (int i = 0; i < 50; ++i) {
                ids[t * 50 + i] = Logger("Racer").GetInstanceId();
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
}

TEST(Rest_logger, records_go_to_the_rest_context_with_the_id_first)
{
    nx::testing::Log_capture capture;
    Logger logger("Writer");
    logger.LogWarn() << "Writer::write: " << 42;
    const auto records = capture.records_of("RS");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, logger.GetInstanceId() + " Writer::write: 42");
    EXPECT_EQ(records[0].level, LogLevel::kWarn);
    EXPECT_EQ(Logger::GetDltLoggerInstance().Description(), "NX Halvitra REST");
}

TEST(Rest_logger, without_override_the_level_follows_the_shared_logger)
{
    nx::testing::Log_capture capture;
    ara::log::Logger& shared = Logger::GetDltLoggerInstance();
    // The shared logger serves other tests too, so its level is restored at the end.
    const LogLevel before = shared.Level();
    Logger logger("Follower");
    shared.SetLevel(LogLevel::kInfo);
    EXPECT_TRUE(logger.IsInfoEnabled());
    EXPECT_FALSE(logger.IsDebugEnabled());
    shared.SetLevel(LogLevel::kVerbose);
    EXPECT_TRUE(logger.IsDebugEnabled());
    shared.SetLevel(before);
    EXPECT_FALSE(Logger::IsLogLevelOverridden());
}

TEST(Rest_logger, level_switches_not_in_force_ask_the_platform)
{
    nx::testing::Log_capture capture;
    {
        // The switches need the util:: prefix, since the bare name here is ara::log's enumeration.
        util::LogLevel switches;
        switches.error = false;
        EXPECT_EQ(switches.IsError(), ara::log::IsLogEnabled(LogLevel::kError));
        EXPECT_EQ(switches.IsVerbose(), ara::log::IsLogEnabled(LogLevel::kVerbose));
        EXPECT_EQ(switches.IsFatal(), ara::log::IsLogEnabled(LogLevel::kFatal));
        EXPECT_EQ(switches.IsInfo(), ara::log::IsLogEnabled(LogLevel::kInfo));
        EXPECT_EQ(switches.IsDebug(), ara::log::IsLogEnabled(LogLevel::kDebug));
        switches.in_force = true;
        switches.warn = true;
        switches.fatal = true;
        switches.info = false;
        switches.debug = true;
        EXPECT_FALSE(switches.IsError());
        EXPECT_TRUE(switches.IsWarn());
        EXPECT_TRUE(switches.IsFatal());
        EXPECT_FALSE(switches.IsInfo());
        EXPECT_TRUE(switches.IsDebug());
    }
}

// The override lasts for the rest of the process, so it runs in one of its own.
TEST(Rest_logger, an_override_decides_every_level_test_of_every_handle)
{
    const std::string problem = nx::testing::run_in_fresh_process([] {
        nx::testing::Log_capture capture;
        // Everything is on at the platform, so a level found off below is the override's doing.
        Logger::GetDltLoggerInstance().SetLevel(LogLevel::kVerbose);
        // Made before the override, to show that handles ask at each level test instead of keeping
        // what held when they were made.
        Logger before("Early");
        Logger::OverrideLogLevel(LogLevel::kWarn);
        Logger after("Late");
        for (const Logger* logger : {&before, &after}) {
            if (!logger->IsWarnEnabled() || !logger->IsFatalEnabled() || logger->IsInfoEnabled() ||
                logger->IsDebugEnabled()) {
                return "warning override not applied to " + logger->GetInstanceId();
            }
        }
        if (!Logger::IsLogLevelOverridden() || Logger::GetOverriddenLogLevel() != LogLevel::kWarn) {
            // Spelled as std::string because the lambda's return type is deduced and all its
            // returns must agree.
            return std::string("override not readable");
        }
        Logger::OverrideLogLevel(LogLevel::kOff);
        if (after.IsFatalEnabled() || after.IsErrorEnabled()) {
            return std::string("off override leaves a level on");
        }
        Logger::OverrideLogLevel(LogLevel::kVerbose);
        Logger::GetDltLoggerInstance().SetLevel(LogLevel::kOff);
        if (!after.IsVerboseEnabled()) {
            return std::string("verbose override does not win over the platform");
        }
        return std::string();
    });
    EXPECT_EQ(problem, "");
}

} // namespace
} // namespace ara::rest::util
