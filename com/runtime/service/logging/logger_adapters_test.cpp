/*
 * Checks two logger adapters against recording targets: one splits an incident code into level and
 * id for a generic logger, the other writes level, id and text to an ara::log context. Tests of
 * the first put a target of their own behind the adapter and inspect what arrives. Tests of the
 * second capture the records of a context, and one test chains both adapters so an incident
 * travels the whole way. Since terminate ends the process, the abort tests run it in a child and
 * judge the signal that ended the child.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "ara/log/logging.h"
#include "oz/com/service/logging/logger_adapters.h"
#include "nx/testing/log_capture.h"

namespace oz::com::service::logging {
namespace {

using Level = nx::com::log::Logger::Level;

// Records what reaches the generic logger.
class Recording_logger final : public nx::com::log::Logger {
public:
    // Keeps the text twice: the copy is for comparing contents, the raw pointer only for checking
    // identity. A composed text need not outlive the log call, so the pointer is not to be read
    // through later.
    struct Entry {
        Level level;
        std::uint32_t id;
        std::string text;
        const char* pointer;
    };

    // Stands for a threshold at warning. Severity falls as the value rises, so error passes and
    // info does not. The level asked for is noted first, which lets a test see how a code was
    // translated.
    bool enabled(Level level) const override
    {
        asked.push_back(level);
        return level <= Level::warning;
    }
    void log(Level level, std::uint32_t id, const char* text) override { entries.push_back({level, id, text, text}); }
    void terminate() override { ++terminations; }

    // Mutable because enabled is const yet has to note its argument.
    mutable std::vector<Level> asked;
    std::vector<Entry> entries;
    int terminations = 0;
};

TEST(Logger_adapter_nx_com, maps_incidents_to_level_id_and_text)
{
    // One incident and what must arrive. The low byte of the code picks the level, the high byte
    // is added to the context's base: 0x0201 with base 0x100 gives level 1, error, and id 0x100 +
    // 0x02 = 0x102.
    struct Case {
        std::uint32_t base;
        Incident incident;
        std::string detail;
        Level level;
        std::uint32_t id;
        std::string text;
    };
    static constexpr char text[] = "unknown rpc method";
    // Low bytes 0 to 5 run from fatal to verbose; beyond that, as with 0x07 and 0xFF, the level
    // becomes fatal, so an odd code is never hidden. The last row shows the id wrapping in 32
    // bits: 0xFFFFFFFF + 1 is 0.
    const std::vector<Case> cases = {
        {0x100, {0x0201, text}, "9", Level::error, 0x102, "unknown rpc method (9)"},
        {0x100, {0x0201, text}, "", Level::error, 0x102, "unknown rpc method"},
        {0x200, {0x2103, text}, "", Level::info, 0x221, "unknown rpc method"},
        {0, {0x0000, text}, "", Level::fatal, 0, "unknown rpc method"},
        {0, {0x0002, text}, "", Level::warning, 0, "unknown rpc method"},
        {0, {0x0004, text}, "", Level::debug, 0, "unknown rpc method"},
        {0, {0x0005, text}, "x", Level::verbose, 0, "unknown rpc method (x)"},
        {0, {0x0007, text}, "", Level::fatal, 0, "unknown rpc method"},
        {0, {0x00FF, text}, "", Level::fatal, 0, "unknown rpc method"},
        {0xFFFFFFFFu, {0x0101, text}, "", Level::error, 0, "unknown rpc method"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " " + std::to_string(c.id));
        // A new target for each case, so the count of one entry speaks for this case alone.
        auto target = std::make_shared<Recording_logger>();
        auto logger = create_logger_adapter_nx_com(target, Context{c.base});
        logger->log(c.incident, c.detail);
        ASSERT_EQ(target->entries.size(), 1u);
        EXPECT_EQ(target->entries[0].level, c.level);
        EXPECT_EQ(target->entries[0].id, c.id);
        EXPECT_EQ(target->entries[0].text, c.text);
    }
}

TEST(Logger_adapter_nx_com, passes_static_text_without_copy)
{
    static constexpr Incident incident{0x0301, "fixed"};
    auto target = std::make_shared<Recording_logger>();
    auto logger = create_logger_adapter_nx_com(target, Context{0});
    logger->log(incident);
    // An explicitly empty detail must behave like none at all: no parentheses are added, so no new
    // string is built and the pointer stays that of the incident.
    logger->log(incident, std::string());
    ASSERT_EQ(target->entries.size(), 2u);
    EXPECT_EQ(target->entries[0].pointer, incident.text);
    EXPECT_EQ(target->entries[1].pointer, incident.text);
}

TEST(Logger_adapter_nx_com, clone_changes_only_the_clones_ids)
{
    static constexpr Incident incident{0x0102, "x"};
    auto target = std::make_shared<Recording_logger>();
    auto original = create_logger_adapter_nx_com(target, Context{0x1000});
    auto clone = original->clone(Context{0x2000});
    original->log(incident);
    clone->log(incident);
    // Logging through the original again after the clone shows that the clone's base did not leak
    // back: the high byte 0x01 still lands on 0x1000.
    original->log(incident);
    ASSERT_EQ(target->entries.size(), 3u);
    EXPECT_EQ(target->entries[0].id, 0x1001u);
    EXPECT_EQ(target->entries[1].id, 0x2001u);
    EXPECT_EQ(target->entries[2].id, 0x1001u);

    // The clone keeps the shared target alive.
    original.reset();
    // Watches the target without owning it. Once the original adapter and the local pointer are
    // gone, the clone's reference is the one left.
    std::weak_ptr<Recording_logger> weak = target;
    target.reset();
    ASSERT_FALSE(weak.expired());
    clone->log(incident);
    // The temporary from lock keeps the target alive until the comparison is done; three earlier
    // entries and this one make four.
    EXPECT_EQ(weak.lock()->entries.size(), 4u);
}

// Threads log at once, each through its own clone, while the adapter they
// were cloned from goes: every line reaches the shared target once and
// whole, under its clone's ids, and the target goes with the last clone.
TEST(Logger_adapter_nx_com, clones_on_many_threads_log_at_once_into_one_target)
{
    // Counts lines by id and then by text, so a lost line, a doubled line, a torn text and a wrong
    // id each show up differently in the map.
    class Counting_target final : public nx::com::log::Logger {
    public:
        bool enabled(Level) const override { return true; }
        void log(Level, std::uint32_t id, const char* text) override
        {
            // The threads share this one target, and inserting into a map while another thread
            // does the same would be a data race.
            std::lock_guard lock(mutex);
            ++lines[id][text];
        }
        void terminate() override {}
        std::mutex mutex;
        std::map<std::uint32_t, std::map<std::string, int>> lines;
    };
    static constexpr Incident incident{0x0102, "line"};
    constexpr int threads = 4;
    constexpr int per_thread = 500;
    auto target = std::make_shared<Counting_target>();
    auto original = create_logger_adapter_nx_com(target, Context{0x1000});
    {
        // Declared before the threads, so the vector is destroyed first and joins them while the
        // latch still exists.
        std::latch cloned(threads);
        std::vector<std::jthread> loggers;
        for (int t = 0; t < threads; ++t) {
            // Bases 0x2000, 0x2100, 0x2200 and 0x2300 plus the high byte 0x01 of the incident give
            // the distinct ids 0x2001 to 0x2301, one for each thread.
            auto clone = original->clone(Context{0x2000u + 0x100u * static_cast<std::uint32_t>(t)});
            // The closure owns its clone, so the clone's reference to the target ends with the
            // thread.
            loggers.emplace_back([&cloned, clone = std::move(clone)] {
                cloned.count_down();
                for (int i = 0; i < per_thread; ++i) {
                    clone->log(incident, std::to_string(i));
                }
            });
        }
        // Waits until each thread has started, so that the original is dropped while clones are in
        // use or about to be.
        cloned.wait();
        original.reset();
    }
    // Read after the threads were joined at the end of the block; while they ran, the count could
    // change at any moment. The same join allows reading the lines without the mutex.
    EXPECT_EQ(target.use_count(), 1) << "an adapter still holds the target";
    ASSERT_EQ(target->lines.size(), static_cast<std::size_t>(threads));
    for (const auto& [id, texts] : target->lines) {
        // Each id must have 500 different texts, "line (0)" to "line (499)", and each of them
        // exactly once.
        ASSERT_EQ(texts.size(), static_cast<std::size_t>(per_thread)) << id;
        for (int i = 0; i < per_thread; ++i) {
            const auto found = texts.find("line (" + std::to_string(i) + ")");
            ASSERT_NE(found, texts.end()) << id << " " << i;
            EXPECT_EQ(found->second, 1) << id << " " << i;
        }
    }
}

TEST(Logger_adapter_nx_com, is_enabled_and_terminate_forward_to_target)
{
    auto target = std::make_shared<Recording_logger>();
    auto logger = create_logger_adapter_nx_com(target, Context{0});
    EXPECT_TRUE(logger->is_enabled(Incident{0x0001, "e"}));
    EXPECT_FALSE(logger->is_enabled(Incident{0x0003, "i"}));
    // Low byte 9 lies outside the scale and is asked as fatal, the same translation that log uses.
    EXPECT_TRUE(logger->is_enabled(Incident{0x0009, "odd"}));
    EXPECT_EQ(target->asked, (std::vector<Level>{Level::error, Level::info, Level::fatal}));
    logger->terminate();
    EXPECT_EQ(target->terminations, 1);
}

// Opens a capture around each test, after the context exists with a threshold low enough to let
// verbose records through.
class Logger_adapter_dlt_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Make the context's threshold independent of the process default.
        ara::log::CreateLogger("CMTS", "adapter test", ara::log::LogLevel::kVerbose);
        m_capture.emplace(nx::testing::Log_capture::Capture_only{});
    }
    void TearDown() override { m_capture.reset(); }

    // Reduces the captured records to level and text, in the order captured, for direct
    // comparison. Needs the capture that SetUp opens, so it cannot be used after TearDown.
    std::vector<std::tuple<ara::log::LogLevel, std::string>> records()
    {
        std::vector<std::tuple<ara::log::LogLevel, std::string>> found;
        for (const auto& record : m_capture->records_of("CMTS")) {
            found.emplace_back(record.level, record.text);
        }
        return found;
    }

private:
    // Optional so that the capture can start in SetUp and end in TearDown instead of living as
    // long as the fixture.
    std::optional<nx::testing::Log_capture> m_capture;
};

TEST_F(Logger_adapter_dlt_test, writes_id_and_text_at_mapped_level)
{
    auto logger = create_logger_adapter_dlt("CMTS", "adapter test");
    // The level is an int because the table gives it by number; the cast comes at the call.
    struct Case {
        int level;
        std::uint32_t id;
        const char* text;
        ara::log::LogLevel expected_level;
        std::string expected_text;
    };
    // The id is written in lower-case hex without padding, so 0xABCDEF01 becomes 0xabcdef01 and 7
    // becomes 0x7. A null text still gives a record, with nothing after the prefix.
    const std::vector<Case> cases = {
        {1, 0x102, "unknown rpc method (9)", ara::log::LogLevel::kError, "[0x102]: unknown rpc method (9)"},
        {2, 0x221, "w", ara::log::LogLevel::kWarn, "[0x221]: w"},
        {3, 0xABCDEF01u, "i", ara::log::LogLevel::kInfo, "[0xabcdef01]: i"},
        {4, 0, "d", ara::log::LogLevel::kDebug, "[0x0]: d"},
        {5, 7, "v", ara::log::LogLevel::kVerbose, "[0x7]: v"},
        {3, 0x10, nullptr, ara::log::LogLevel::kInfo, "[0x10]: "},
    };
    for (const auto& c : cases) {
        logger->log(static_cast<Level>(c.level), c.id, c.text);
    }
    // Levels outside the scale log nothing.
    logger->log(static_cast<Level>(6), 1, "dropped");
    logger->log(static_cast<Level>(255), 1, "dropped");

    const auto got = records();
    // Equal sizes also prove that the two calls with levels 6 and 255 left no record.
    ASSERT_EQ(got.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(std::get<0>(got[i]), cases[i].expected_level);
        EXPECT_EQ(std::get<1>(got[i]), cases[i].expected_text);
    }
}

TEST_F(Logger_adapter_dlt_test, fatal_is_copied_to_stderr)
{
    auto target = create_logger_adapter_dlt("CMTS", "adapter test");
    auto logger = create_logger_adapter_nx_com(target, Context{0x300});
    ::testing::internal::CaptureStderr();
    // Low byte 7 turns into fatal and 0x300 + 0x01 into id 0x301. The next call is a plain error
    // with id 0x302, which must reach the log but not stderr.
    logger->log(Incident{0x0107, "odd severity"}, "d");
    logger->log(Incident{0x0201, "plain error"});
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("FATAL: [0x301]: odd severity (d)\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("plain error"), std::string::npos) << err;

    const auto got = records();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], std::make_tuple(ara::log::LogLevel::kFatal, std::string("[0x301]: odd severity (d)")));
    EXPECT_EQ(got[1], std::make_tuple(ara::log::LogLevel::kError, std::string("[0x302]: plain error")));
}

TEST_F(Logger_adapter_dlt_test, enabled_follows_context_threshold)
{
    ara::log::CreateLogger("CMTE", "threshold test", ara::log::LogLevel::kWarn);
    auto logger = create_logger_adapter_dlt("CMTE", "threshold test");
    EXPECT_TRUE(logger->enabled(Level::fatal));
    EXPECT_TRUE(logger->enabled(Level::error));
    EXPECT_TRUE(logger->enabled(Level::warning));
    EXPECT_FALSE(logger->enabled(Level::info));
    EXPECT_FALSE(logger->enabled(Level::verbose));
    // Unknown levels are asked as fatal.
    EXPECT_TRUE(logger->enabled(static_cast<Level>(9)));
    // Lowers the same context to off after the adapter was made: the adapter must ask for the
    // current threshold and not remember the old one. Now even fatal is refused, so the unknown
    // level was really asked about and not simply let through.
    ara::log::CreateLogger("CMTE", "threshold test", ara::log::LogLevel::kOff);
    EXPECT_FALSE(logger->enabled(static_cast<Level>(9)));
}

TEST(Logger_adapter_dlt_death, terminate_through_incident_logger_aborts)
{
    // This style runs the test binary anew for the child instead of continuing from a bare fork,
    // which matters once other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto logger = create_logger_adapter_nx_com(create_logger_adapter_dlt("CMTS", "adapter test"), Context{0});
    EXPECT_EXIT(logger->terminate(), ::testing::KilledBySignal(SIGABRT), "");
}

TEST(Logger_adapter_dlt_death, terminate_waits_100ms_before_aborting)
{
    auto logger = create_logger_adapter_dlt("CMTS", "adapter test");
    // Taken before the fork, so the measured time covers the child's whole life and cannot come
    // out shorter than its wait.
    const auto start = std::chrono::steady_clock::now();
    // Forked by hand because the parent has to time the child as well as learn its signal.
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        logger->terminate();
        ::_exit(0); // not reached
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Had terminate returned, the child would have exited normally with 0 and this check would
    // fail.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
    EXPECT_GE(elapsed, std::chrono::milliseconds(100));
}

} // namespace
} // namespace oz::com::service::logging
