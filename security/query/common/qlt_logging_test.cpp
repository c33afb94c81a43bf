// The query clients' logging facade: how entries format, and that every
// level reaches ara::log once a logger exists.

#include "qlt_logging.h"

#include <gtest/gtest.h>

#include "nx/testing/fresh_process.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/temp_dir.h"

namespace qlt_logging {
namespace {

TEST(Query_logging, entries_format_their_values_and_every_level_is_written)
{
    QLTLogEntry entry;
    entry << "id " << std::uint8_t{7} << " port " << std::uint16_t{30501} << " " << -3 << " " << 4000000000u << " "
          << -5L << " ";
    entry.insertAsHex(0xAB).insertAsHex(0x0F).insertAsHex(0);
    EXPECT_EQ(entry.Get(), "id 7 port 30501 -3 4000000000 -5 0xab0xf0x0");
    entry.Clear();
    EXPECT_EQ(entry.Get(), "");
    EXPECT_EQ(QLTSubLogger("Part").SubLog("text"), "Part: text");
    // Facade levels to ara::log's: above verbose is debug, below off fatal.
    for (const auto& [facade, ara_level] : std::vector<std::pair<int, ara::log::LogLevel>>{
             {-1, ara::log::LogLevel::kFatal}, {0, ara::log::LogLevel::kOff}, {3, ara::log::LogLevel::kWarn},
             {6, ara::log::LogLevel::kVerbose}, {7, ara::log::LogLevel::kDebug}, {1000, ara::log::LogLevel::kDebug}}) {
        EXPECT_EQ(ConvertLogLevel(facade), static_cast<int>(ara_level)) << facade;
    }

    nx::testing::Log_capture log;
    QLTLogging::CreateLogger("QLTT");
    QLTLogging::LogFatal(QLTLogEntry() << "fatal line");
    QLTLogging::LogWarning("warning line");
    QLTLogging::LogDebug(std::string("cut\0off", 7));
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kFatal, "fatal line"));
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kWarn, "warning line"));
    // Passed on as a C string: nothing after a zero byte.
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kDebug, "cut"));
    EXPECT_FALSE(log.contains_text("off"));

    // The first logger stays: a later name changes nothing.
    const auto first = log.containing("warning line");
    ASSERT_EQ(first.size(), 1u);
    QLTLogging::CreateLogger("QLTX");
    QLTLogging::LogWarning("after a second logger");
    EXPECT_TRUE(log.contains_in(first.front().context_id, ara::log::LogLevel::kWarn, "after a second logger"));
    EXPECT_TRUE(log.records_of("QLTX").empty());
}

// Run by the test below in a child of its own: the facade starts ara::log
// there afresh, in remote mode, with no log daemon to reach.
TEST(Query_logging, DISABLED_child_initialises_the_log_library)
{
    QLTLogging::LogError("before any logger"); // nothing, and no failure
    QLTLogging::InitLogging("QLTI", EQLTLogLevel::INFO);
    EXPECT_TRUE(QLTLogging::mImpl->IsLoggingEnabled(EQLTLogLevel::INFO));
    EXPECT_FALSE(QLTLogging::mImpl->IsLoggingEnabled(EQLTLogLevel::DEBUG));
    QLTLogging::LogError("refused at level info");
    QLTLogging::InitLogging("QLTI");  // again, at the debug level
    EXPECT_TRUE(QLTLogging::mImpl->IsLoggingEnabled(EQLTLogLevel::DEBUG));
}

TEST(Query_logging, initialising_registers_the_clients_and_sets_the_default_level)
{
    const nx::testing::Temp_dir folder("qlt_init_");
    nx::testing::Child_process::Options options;
    options.add_environment = {"DLT_PIPE_DIR=" + folder.path()};
    options.stderr_path = folder.file("stderr");
    const auto child = nx::testing::start_test_case("Query_logging.DISABLED_child_initialises_the_log_library", options);
    ASSERT_TRUE(child->wait_for_exit());
    EXPECT_EQ(child->exit_code(), 0) << child->output();
    const std::string errors = nx::testing::read_file(folder.file("stderr"));
    EXPECT_NE(errors.find("QLT QLTI"), std::string::npos) << errors;
    EXPECT_NE(errors.find("refused at level info"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("before any logger"), std::string::npos) << errors;
}

} // namespace
} // namespace qlt_logging
