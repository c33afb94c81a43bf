/*
 * Checks the framework's logging from both ends: lines go in through Logging::Log, mostly by way
 * of writeLine(), and are read back from a capture channel or from a published host. The level,
 * the logger and the compound channel belong to the whole process, so cases that change the level
 * for themselves put it back through Level_guard. For the same reason the case about building the
 * logger tree runs in a fresh process. The remaining cases cover the text of a line, a target that
 * logs while it delivers, and the reference count of the compound channel.
 */
#include "sfw/util/Logging.h"

#include "host_log.h"
#include "log_capture_channel.h"
#include "nx/testing/at_once.h"
#include "nx/testing/fresh_process.h"
#include "sfw/util/ApplicationServices.h"
#include "test_rounds.h"

#include <Poco/Logger.h>
#include <Poco/Thread.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <regex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using sfw_util_test::Framework_log_capture;

// The level is asked first, so a line above the current level never builds a stream. File and line
// given to the stream are those of this helper, not of the calling test.
void writeLine(Poco::Message::Priority priority, const std::string& text)
{
    if (Logging::Log::IsLogLevelActive(priority)) {
        Logging::LogStream(Logging::Log::Logger(), priority).addDefaultOutput(__FILE__, __LINE__) << text << std::endl;
    }
}

// Restores the framework level after a case that changes it.
struct Level_guard {
    // Read when the guard is made, so the guard has to be declared before the first change of
    // level. Declared ahead of a capture or a host, it also restores the level after those are
    // gone.
    Poco::Message::Priority saved = Logging::Log::GetLogLevel();
    ~Level_guard() { Logging::Log::Logger().setLevel(saved); }
};

TEST(FrameworkLogging, ConfigurationLineNamesLevelAndComponent)
{
    Framework_log_capture log(Poco::Message::PRIO_INFORMATION);
    Logging::Log::ConfigureLogging("x");
    // An empty component name is accepted and shows up in the line as "unknown".
    Logging::Log::ConfigureLogging("");
    const auto named = log.containing("Fatal: Current log level after configuration: Information - component: x");
    ASSERT_EQ(named.size(), 1u);
    // The line goes out at fatal although it only informs, so it passes at each level from fatal
    // upwards.
    EXPECT_EQ(named[0].priority, Poco::Message::PRIO_FATAL);
    EXPECT_EQ(log.count("Current log level after configuration: Information - component: unknown"), 1u);
    // Poco numbers priorities from 1 for fatal to 8 for trace and lets a message pass if its
    // number is not above the level: 7 for debug is above 6 for information.
    EXPECT_FALSE(Logging::Log::IsLogLevelActive(Poco::Message::PRIO_DEBUG));
}

TEST(FrameworkLogging, SetLogLevelLineReachesTheHostAtFatal)
{
    Level_guard guard;
    sfw_util_test::Published_host host;
    Logging::Log::ConfigureLogging("");
    Logging::Log::SetLogLevel(Poco::Message::PRIO_DEBUG, "x");
    EXPECT_EQ(Logging::Log::GetLogLevel(), Poco::Message::PRIO_DEBUG);
    // The text names the new level, while the line itself is sent at fatal and so does not depend
    // on the level just set.
    const auto lines = host.wait_for("Fatal: Log level changed to: Debug - component: x");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, WeXa_Log_Level_Fatal);
}

TEST(FrameworkLogging, LevelZeroWritesNothingNotEvenLevelLines)
{
    Level_guard guard;
    Framework_log_capture log(Poco::Message::PRIO_INFORMATION);
    // Zero lies below PRIO_FATAL, which is 1, so not even a fatal message passes.
    Logging::Log::SetLogLevel(static_cast<Poco::Message::Priority>(0), "quiet");
    Logging::Log::ConfigureLogging("quiet");
    writeLine(Poco::Message::PRIO_FATAL, "Fatal: nothing");
    // Empty covers three sources at once: the line about the changed level, the configuration line
    // and the fatal line. It would also fail if ConfigureLogging() raised the level again.
    EXPECT_TRUE(log.channel().lines().empty());
}

TEST(FrameworkLogging, PrioritiesMapOntoHostLevels)
{
    Level_guard guard;
    sfw_util_test::Published_host host;
    Framework_log_capture log(Poco::Message::PRIO_TRACE);
    // Indexed by priority minus one. The host has no critical level of its own, so priorities 1
    // and 2 both arrive as fatal; from 3 on each has its own, for example 3 gives expected[2],
    // error.
    const WeXa_LOG_Levels_t expected[] = {WeXa_Log_Level_Fatal, WeXa_Log_Level_Fatal, WeXa_Log_Level_Error,
                                          WeXa_Log_Level_Warning, WeXa_Log_Level_Normal, WeXa_Log_Level_Info,
                                          WeXa_Log_Level_Debug, WeXa_Log_Level_Trace};
    for (int p = 1; p <= 8; ++p) {
        writeLine(static_cast<Poco::Message::Priority>(p), "level-map " + std::to_string(p));
    }
    for (int p = 1; p <= 8; ++p) {
        // The numbers have one digit, so the search for one of them cannot also match another
        // line.
        const auto lines = host.wait_for("level-map " + std::to_string(p));
        ASSERT_EQ(lines.size(), 1u) << p;
        EXPECT_EQ(lines[0].level, expected[p - 1]) << p;
    }
}

// The host receives the line as data: conversions in it are not applied.
TEST(FrameworkLogging, TextWithConversionsReachesTheHostVerbatim)
{
    sfw_util_test::Published_host host;
    Framework_log_capture log(Poco::Message::PRIO_INFORMATION);
    // Used as a format, this text would read arguments that do not exist, and the doubled percent
    // sign would shrink to one.
    writeLine(Poco::Message::PRIO_ERROR, "Error: verbatim %s%n %d%%");
    const auto lines = host.wait_for("verbatim");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].text.find("Error: verbatim %s%n %d%%"), std::string::npos);
}

// Captures what the process writes to its stdout and stderr meanwhile.
class Console_capture {
public:
    Console_capture()
    {
        // Text buffered earlier still belongs to the real console; without the flush it would end
        // up in the capture.
        fflush(stdout);
        fflush(stderr);
        char path[] = "/tmp/sfw_util_consoleXXXXXX";
        m_fd = mkstemp(path);
        // The open descriptor keeps the file alive after its name is gone, so nothing stays behind
        // in /tmp however the test ends.
        unlink(path);
        // Copies of the real descriptors, needed because dup2() closes what 1 and 2 referred to
        // before.
        m_out = dup(1);
        m_err = dup(2);
        dup2(m_fd, 1);
        dup2(m_fd, 2);
    }
    // Puts the console back and returns the captured text. Call it once: it closes the descriptors
    // it works with.
    std::string finish()
    {
        // Has to come before the descriptors are switched back, or buffered output would reach the
        // real console and be missing from the result.
        fflush(stdout);
        fflush(stderr);
        dup2(m_out, 1);
        dup2(m_err, 2);
        close(m_out);
        close(m_err);
        std::string text;
        char buffer[256];
        // Descriptors 1 and 2 were duplicates of m_fd and shared its file offset, which now stands
        // behind the last byte written.
        lseek(m_fd, 0, SEEK_SET);
        ssize_t n;
        while ((n = read(m_fd, buffer, sizeof buffer)) > 0) {
            text.append(buffer, static_cast<size_t>(n));
        }
        close(m_fd);
        return text;
    }

private:
    int m_fd, m_out, m_err;
};

TEST(FrameworkLogging, NothingReachesTheConsoleWithOrWithoutAHost)
{
    Level_guard guard;
    Logging::Log::ConfigureLogging("console-check");
    // Set on the logger itself and not through SetLogLevel(), which would write a line of its own.
    // At trace, all eight priorities below get past the check in writeLine().
    Logging::Log::Logger().setLevel(Poco::Message::PRIO_TRACE);
    Console_capture console;
    for (int p = 1; p <= 8; ++p) {
        writeLine(static_cast<Poco::Message::Priority>(p), "console-check without host");
    }
    {
        sfw_util_test::Published_host host;
        writeLine(Poco::Message::PRIO_ERROR, "console-check with host");
        // Waits for the delivery while the capture is still on, so output made on the way to the
        // host would be seen too.
        host.wait_for("console-check with host");
    }
    // finish() runs before the comparison, so a failure message is printed on the restored
    // console.
    EXPECT_EQ(console.finish(), "");
}

TEST(FrameworkLogging, LinePrefixIsUtcTimeAndPocoThreadId)
{
    Framework_log_capture log(Poco::Message::PRIO_INFORMATION);
    std::thread plain([] { writeLine(Poco::Message::PRIO_ERROR, "Error: from-plain-thread"); });
    plain.join();
    struct From_poco : Poco::Runnable {
        void run() override
        {
            // Taken on the thread itself, where Poco::Thread::current() is set; the plain
            // std::thread above has no Poco thread object.
            id = Poco::Thread::current()->id();
            writeLine(Poco::Message::PRIO_ERROR, "Error: from-poco-thread");
        }
        int id = 0;
    } fromPoco;
    Poco::Thread poco;
    poco.start(fromPoco);
    poco.join();
    // Read after join(), so the thread's write to it is complete.
    const int pocoId = fromPoco.id;

    // A time such as "12:34:56.789 " takes 13 characters with its blank, which is where the
    // substr(13) calls below start.
    const std::regex time(R"(^(\d\d):\d\d:\d\d\.\d\d\d )");
    std::smatch match;
    const auto plainLines = log.containing("from-plain-thread");
    ASSERT_EQ(plainLines.size(), 1u);
    ASSERT_TRUE(std::regex_search(plainLines[0].text, match, time)) << plainLines[0].text;
    // A thread unknown to Poco gets no "tid:" part; the text follows the time directly.
    EXPECT_EQ(plainLines[0].text.substr(13), "Error: from-plain-thread");
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    const int hour = std::stoi(match[1]);
    // The hour may turn between writing the line and reading the clock: a line from hour 23
    // checked at hour 0 passes through (23 + 1) % 24 == 0.
    EXPECT_TRUE(hour == utc.tm_hour || (hour + 1) % 24 == utc.tm_hour) << hour;

    const auto pocoLines = log.containing("from-poco-thread");
    ASSERT_EQ(pocoLines.size(), 1u);
    char expected[32];
    // The id is padded to four places, so id 7 is expected as "tid:   7 Error: ".
    std::snprintf(expected, sizeof expected, "tid:%4d Error: ", pocoId);
    EXPECT_EQ(pocoLines[0].text.substr(13, std::strlen(expected)), expected) << pocoLines[0].text;
}

TEST(FrameworkLogging, PriorityNames)
{
    // 0 and 9 lie just outside Poco's range and have to give a name instead of reading past the
    // known ones.
    const std::pair<int, const char*> names[] = {{0, "unknown"}, {1, "Fatal"}, {2, "Critical"}, {3, "Error"},
                                                 {4, "Warning"}, {5, "Notice"}, {6, "Information"},
                                                 {7, "Debug"},   {8, "Trace"},  {9, "unknown"}};
    for (const auto& [priority, name] : names) {
        EXPECT_EQ(Logging::Log::logLevelToString(static_cast<Poco::Message::Priority>(priority)), name);
    }
    EXPECT_EQ(Logging::Log::getComponentIdent_SR(), "service-registry");
    EXPECT_EQ(Logging::Log::getComponentIdent_CS(), "car-service");
    EXPECT_EQ(Logging::Log::getComponentIdent_MockService(), "mock-service");
    EXPECT_EQ(Logging::Log::getComponentIdent_HmiSimu(), "hmi-simu");
    EXPECT_EQ(Logging::Log::getComponentIdent_SystemServiceProv(), "system-service-provider");
}

// A target that logs while it delivers: its own line is dropped, the
// delivering thread does not deadlock on the channel's mutex.
class Echo_channel : public Poco::Channel {
public:
    void log(const Poco::Message& msg) override
    {
        ++calls;
        // The echoed text does not contain "echo-me", so it could not set off another echo even if
        // it were delivered.
        if (msg.getText().find("echo-me") != std::string::npos) {
            writeLine(Poco::Message::PRIO_ERROR, "Error: echo from inside");
        }
    }
    std::atomic<int> calls{0};
};

TEST(FrameworkLogging, SameThreadReentryIsDroppedNotDeadlocked)
{
    Framework_log_capture log(Poco::Message::PRIO_INFORMATION);
    Poco::AutoPtr<Echo_channel> echo(new Echo_channel);
    Logging::CompoundLogChannel& compound = Logging::Log::GetCompoundLogChannel();  // logs its own line
    // The true makes the AutoPtr add a reference; without it the temporary would give back the one
    // that echo holds.
    compound.addChannel(Poco::AutoPtr<Poco::Channel>(echo.get(), true));
    writeLine(Poco::Message::PRIO_ERROR, "Error: echo-me");
    compound.removeChannel(Poco::AutoPtr<Poco::Channel>(echo.get(), true));
    // One call for the outer line; the inner one was dropped before it came back to this target.
    EXPECT_EQ(echo->calls.load(), 1);
    EXPECT_EQ(log.count("echo-me"), 1u);
    EXPECT_EQ(log.count("echo from inside"), 0u);
    // Another thread's lines still arrive.
    std::thread other([] { writeLine(Poco::Message::PRIO_ERROR, "Error: after echo"); });
    other.join();
    // The drop applies to the delivering thread alone, and the channel's lock is free again
    // afterwards.
    EXPECT_EQ(log.count("after echo"), 1u);
}

TEST(FrameworkLogging, CustomLoggerTakesTheCurrentLevelAndNullFallsBack)
{
    Level_guard guard;
    Logging::Log::Logger().setLevel(Poco::Message::PRIO_INFORMATION);
    Logging::Log::SetLogLevel(Poco::Message::PRIO_WARNING, "custom");
    Poco::AutoPtr<Poco::Logger> custom(&Poco::Logger::get("sfw-util-custom"), true);
    // Differs from the framework's warning level on purpose, so the check below can only pass if
    // SetLogger() carries the level over.
    custom->setLevel(Poco::Message::PRIO_TRACE);
    Logging::Log::SetLogger(custom, true);
    EXPECT_EQ(&Logging::Log::Logger(), custom.get());
    EXPECT_EQ(custom->getLevel(), Poco::Message::PRIO_WARNING);
    Poco::AutoPtr<Poco::Logger> none;
    // A null logger leads back to Poco's root logger. That has to happen before the case ends,
    // because Level_guard restores the level on whichever logger is current then.
    Logging::Log::SetLogger(none, false);
    EXPECT_EQ(&Logging::Log::Logger(), &Poco::Logger::root());
    Logging::Log::SetLogLevel(Poco::Message::PRIO_INFORMATION, "custom");
}

// Every logger that writes to the compound channel holds a reference of its
// own, and the framework one more: with one too few, whichever owner lets go
// last at exit frees the channel under the others.
TEST(FrameworkLogging, EveryLoggerOfTheCompoundChannelHoldsItsOwnReference)
{
    Logging::CompoundLogChannel& compound = Logging::Log::GetCompoundLogChannel();
    std::vector<std::string> names;
    Poco::Logger::names(names);
    int loggers = 0;
    for (const auto& name : names) {
        // Looking up a listed name finds the existing logger and adds none. The pointer from
        // getChannel() lives only to the end of this condition, so it does not disturb the count
        // below.
        if (Poco::Logger::get(name).getChannel().get() == &compound) {
            ++loggers;
        }
    }
    ASSERT_GE(loggers, 1);  // the root logger at least
    EXPECT_EQ(compound.referenceCount(), loggers + 1);
}

// In a fresh process: components configure logging on several threads at
// once (the tree is built once and every configuration line reaches the
// host), then threads log while another changes the compound channel's
// targets and another has the locator refuse a second dispatcher, which
// logs its warning. Each line to the host looks the dispatcher up in the
// locator under the compound channel's lock, so the locator logging under its
// own lock would deadlock here; the fresh run's time limit ends that.
TEST(FrameworkLogging, ThreadsConfigureLogAndChangeTargetsWhileTheLocatorWarns)
{
    // The other cases of this process have long set up the logging, so its first set-up can only
    // be met by several threads in a new process.
    const std::string outcome = nx::testing::run_in_fresh_process(
        [] {
            sfw_util_test::Published_host host;
            std::string problem = nx::testing::at_once(4, [](int t, std::string&) {
                Logging::Log::ConfigureLogging("c" + std::to_string(t));
                return &Logging::Log::GetCompoundLogChannel();
            });
            if (!problem.empty()) {
                return problem;
            }
            // The components are c0 to c3, and the search text stops after the "c" they share,
            // hence four lines.
            if (host.wait_for("Current log level after configuration: Information - component: c", 4).size() != 4) {
                return std::string("not every configuration line reached the host");
            }
            std::atomic<bool> stop{false};
            std::vector<std::thread> threads;
            for (int t = 0; t < 2; ++t) {
                threads.emplace_back([&stop] {
                    while (!stop.load()) {
                        writeLine(Poco::Message::PRIO_ERROR, "Error: busy");
                    }
                });
            }
            threads.emplace_back([&stop] {
                // Another object than the dispatcher the host published, so registering it meets a
                // service that is already there.
                Poco::SharedPtr<OEMInterface::OEMDispatcher> second(new OEMInterface::OEMDispatcher);
                while (!stop.load()) {
                    ApplicationServices::registerService(second);
                    ApplicationServices::getService<OEMInterface::OEMDispatcher>();
                }
            });
            threads.emplace_back([&stop] {
                Poco::AutoPtr<sfw_util_test::Log_capture_channel> extra(new sfw_util_test::Log_capture_channel);
                Logging::CompoundLogChannel& compound = Logging::Log::GetCompoundLogChannel();
                while (!stop.load()) {
                    compound.addChannel(Poco::AutoPtr<Poco::Channel>(extra.get(), true));
                    compound.removeChannel(Poco::AutoPtr<Poco::Channel>(extra.get(), true));
                }
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(nx::testing::rounds(300, 5000)));
            stop = true;
            // The threads refer to stop and to the host, both locals of this function, so they
            // must end before it returns.
            for (auto& thread : threads) {
                thread.join();
            }
            // Sent after the targets were changed many times, this line shows that the path to the
            // host still works.
            writeLine(Poco::Message::PRIO_ERROR, "Error: all threads ended");
            return std::string(host.wait_for("all threads ended").size() == 1 ? "" : "the last line was lost");
        },
        std::chrono::seconds(60));
    EXPECT_EQ(outcome, "");
}

}  // namespace
