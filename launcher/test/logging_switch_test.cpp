// The logging switch against the fake diagnostic data distribution service,
// in this process, next to a private svcbrokerd.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "logging_switch.h"
#include "nx/testing/child_process.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/text.h"
#include "nx/testing/wait.h"
#include "oz/com/runtime/component_singleton.h"

namespace {

using namespace std::chrono_literals;
using nx::testing::Child_process;
using oz::plk::launcher::Logging_switch;

// A private svcbrokerd, with nothing offered at it.
class Procstarter_logging_switch_alone : public ::testing::Test {
protected:
    void SetUp() override
    {
        Child_process::Options options;
        options.output_path = dir.file("svcbrokerd.out");
        options.unset_environment = {"NOTIFY_SOCKET", "NX_ARACOM_ABSTRACT_UDS"};
        broker = std::make_unique<Child_process>(
            std::vector<std::string>{SVCBROKERD, "-d", "-e", dir.file("sm"), "-g", dir.file("gw_"), "--log_mode",
                                     "console"},
            options);
        ASSERT_TRUE(nx::testing::eventually([&] { return nx::testing::exists(dir.file("sm")); }, 10s));
    }
    void TearDown() override
    {
        if (broker) {
            broker->kill(SIGTERM);
            EXPECT_TRUE(broker->wait_for_exit(10s));
        }
    }

    nx::testing::Temp_dir dir{"logging_switch_"};
    std::unique_ptr<Child_process> broker;
};

// ... and the fake diagnostic data service offered at it.
class Procstarter_logging_switch : public Procstarter_logging_switch_alone {
protected:
    void SetUp() override
    {
        Procstarter_logging_switch_alone::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        Child_process::Options provider_options;
        provider_options.unset_environment = {"NOTIFY_SOCKET", "NX_ARACOM_ABSTRACT_UDS"};
        provider_options.add_environment = {"NX_ARASVCBROKERD=" + dir.file("sm")};
        provider = std::make_unique<Child_process>(std::vector<std::string>{FAKE_DIAGNOSTIC_DATA, "1"},
                                                   provider_options);
        ASSERT_TRUE(provider->wait_for_output("offered")) << provider->errors();
    }

    // Connects the switch to the provider.
    static bool connect(Logging_switch& logging)
    {
        return nx::testing::eventually([&] {
            logging.connect_logging_service();
            return logging.connected();
        });
    }

    // The provider sends `value` as its data every 250 ms until `done`: the
    // subscription is set up after connected() already holds, and data sent
    // before it reached the provider reach nobody.
    bool notify_until(const std::string& value, const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = nx::testing::default_timeout)
    {
        auto next = std::chrono::steady_clock::now();
        return nx::testing::eventually(
            [&] {
                if (std::chrono::steady_clock::now() >= next) {
                    next += 250ms;
                    if (!provider->write(value + "\n")) {
                        return false;
                    }
                }
                return done();
            },
            timeout);
    }

    // The calls the provider was asked so far.
    std::size_t asked() const
    {
        std::size_t count = 0;
        for (const auto& line : nx::testing::split(provider->output())) {
            count += line == "asked 1293" ? 1 : 0;
        }
        return count;
    }

    std::unique_ptr<Child_process> provider;
};

// While the service is not found, the activation file turns the switch on,
// whatever it holds, and nothing turns it off again: neither the file's
// going nor a later search.
TEST_F(Procstarter_logging_switch_alone, TheActivationFileTurnsTheSwitchOnWhileTheServiceIsAbsent)
{
    nx::testing::Log_capture log;
    auto runtime = std::make_unique<oz::com::runtime::Component_singleton>(dir.file("sm"), false);
    std::atomic<std::uint8_t> flag{0};
    {
        const std::string activation = dir.file("DLTActivation");
        Logging_switch logging(flag, activation);
        testing::internal::CaptureStderr();
        logging.connect_logging_service();
        EXPECT_EQ(flag.load(), 0) << "no file yet";
        dir.write("DLTActivation", "");
        logging.connect_logging_service();
        EXPECT_EQ(flag.load(), 1);
        EXPECT_FALSE(logging.connected());
        ASSERT_EQ(::unlink(activation.c_str()), 0);
        logging.connect_logging_service();
        logging.query_logging_switch();
        EXPECT_EQ(flag.load(), 1) << "only the service turns it off";
        const std::string written = testing::internal::GetCapturedStderr();
        EXPECT_EQ(written, "Launcher: switch ON DLT logging by Debug file ; flag = 1\n");
        EXPECT_EQ(log.count("Launcher: switch ON DLT logging by Debug file"), 1U);
    }
    runtime.reset();
}

// The switch goes while its notification handler waits for a slow answer:
// the handler finishes before the switch is gone (ASan saw it relock the
// freed switch).
TEST_F(Procstarter_logging_switch, GoesOnlyAfterAHandlerUnderWayHasFinished)
{
    {
        auto runtime = std::make_unique<oz::com::runtime::Component_singleton>(dir.file("sm"), false);
        std::atomic<std::uint8_t> flag{0};
        // However long a loaded machine takes the slow answer, it is waited
        // for, not given up.
        auto logging = std::make_unique<Logging_switch>(flag, dir.file("no_activation_file"), 20s);
        ASSERT_TRUE(connect(*logging));
        EXPECT_EQ(flag.load(), 1);
        ASSERT_TRUE(provider->wait_for_output("asked 1293"));
        ASSERT_TRUE(provider->write("slow\n"));
        // Asked again from the notification handler, which now waits 1 s
        // for the answer, 0.
        ASSERT_TRUE(notify_until("0", [&] { return asked() >= 2; }, 10s)) << provider->output();
        logging.reset();
        // Gone with its handler under way, the switch would still show the
        // old value.
        EXPECT_EQ(flag.load(), 0) << "the switch went with its handler under way";
        // Time for a handler that outlived the switch to show.
        EXPECT_TRUE(provider->wait_for_output("answered", 5s));
        std::this_thread::sleep_for(100ms);
        runtime.reset();
    }
    provider->close_stdin();
    EXPECT_TRUE(provider->wait_for_exit(10s));
}

// The main loop's query and a notification's query meet: the first query
// to reach the provider after the hold (the main loop's, or a notification's
// sent before it) is held there with the old data, 1; the data change to 0
// and a newer query is answered at once. The older answer, coming last,
// must not turn the switch back on. The answers are awaited as long as a
// loaded machine needs to bring the newer one first.
TEST_F(Procstarter_logging_switch, AnOlderAnswerThatComesLastDoesNotUndoANewerOne)
{
    {
        auto runtime = std::make_unique<oz::com::runtime::Component_singleton>(dir.file("sm"), false);
        std::atomic<std::uint8_t> flag{0};
        auto logging = std::make_unique<Logging_switch>(flag, dir.file("no_activation_file"), 20s);
        ASSERT_TRUE(connect(*logging));
        EXPECT_EQ(flag.load(), 1);
        // Notifications reach the switch: the unchanged value notified until
        // its handler asked.
        ASSERT_TRUE(notify_until("1", [&] { return asked() >= 2; })) << provider->output();
        ASSERT_TRUE(provider->write("hold\n"));
        ASSERT_TRUE(provider->wait_for_output("holding\n", 10s)) << provider->output();
        auto main_loop = std::async(std::launch::async, [&] { logging->query_logging_switch(); });
        ASSERT_TRUE(provider->wait_for_output("held\n", 10s)) << provider->output();
        ASSERT_TRUE(provider->write("0\n"));
        ASSERT_TRUE(provider->wait_for_output("set 0\n", 10s)) << provider->output();
        // Asked after the held query was sent: newer, and answered at once.
        logging->query_logging_switch();
        EXPECT_EQ(flag.load(), 0);
        ASSERT_TRUE(provider->write("release\n"));
        EXPECT_EQ(main_loop.wait_for(30s), std::future_status::ready);
        EXPECT_TRUE(provider->wait_for_output("answered"));
        EXPECT_TRUE(logging->connected());
        // Its destruction waits for a notification handler under way: the
        // held answer has been taken, whoever asked for it.
        logging.reset();
        EXPECT_EQ(flag.load(), 0) << "an older answer undid a newer one";
        runtime.reset();
    }
    provider->close_stdin();
    EXPECT_TRUE(provider->wait_for_exit(10s));
}

// A query that fails (the provider is gone) releases the proxy: the switch
// is no longer connected and keeps its last value.
TEST_F(Procstarter_logging_switch, AFailedQueryReleasesTheService)
{
    {
        nx::testing::Log_capture log;
        auto runtime = std::make_unique<oz::com::runtime::Component_singleton>(dir.file("sm"), false);
        std::atomic<std::uint8_t> flag{0};
        auto logging = std::make_unique<Logging_switch>(flag);
        ASSERT_TRUE(connect(*logging));
        ASSERT_EQ(flag.load(), 1);
        provider->kill(SIGKILL);
        EXPECT_TRUE(provider->wait_for_exit(10s));
        EXPECT_TRUE(nx::testing::eventually([&] {
            logging->query_logging_switch();
            return !logging->connected();
        }));
        EXPECT_TRUE(log.contains_text("DLT Launcher: DDD VDX connection lost "));
        EXPECT_EQ(flag.load(), 1);
        logging.reset();
        runtime.reset();
    }
}

} // namespace
