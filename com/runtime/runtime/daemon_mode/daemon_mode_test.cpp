// Processes in daemon mode find and call each other through a registry
// daemon process, over the inter-process path on UNIX sockets.

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "../../service/test_child_process.h"

namespace {

using oz::com::service::test_child::Child_process;
using namespace std::chrono_literals;

constexpr auto long_wait = std::chrono::milliseconds(60s);

class Daemon_mode_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/comrt_daemon_mode_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        daemon_path = dir + "/sm";
        daemon = std::make_unique<Child_process>(
            std::vector<std::string>{NX_REGISTRY_TEST_DAEMON, "uds://" + daemon_path, "uds://" + dir + "/gw_"},
            dir + "/daemon.err");
        ASSERT_NE(daemon->read_until("ready", long_wait).find("ready"), std::string::npos) << errors("daemon");
    }

    void TearDown() override
    {
        provider.reset();
        consumer.reset();
        daemon.reset();
        std::filesystem::remove_all(dir);
    }

    std::unique_ptr<Child_process> start_peer(const std::string& role)
    {
        return std::make_unique<Child_process>(
            std::vector<std::string>{NX_DAEMON_MODE_PEER, role, daemon_path}, dir + "/" + role + ".err");
    }

    bool expect_line(Child_process& child, const std::string& line, const std::string& name)
    {
        const auto output = child.read_until(line + "\n", long_wait);
        const bool found = output.find(line + "\n") != std::string::npos;
        if (!found) {
            ADD_FAILURE() << name << " did not say \"" << line << "\"; said:\n" << output << errors(name);
        }
        return found;
    }

    std::string errors(const std::string& name) const
    {
        std::string text;
        if (FILE* file = std::fopen((dir + "/" + name + ".err").c_str(), "r")) {
            char buffer[4096];
            std::size_t n = 0;
            while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
                text.append(buffer, n);
            }
            std::fclose(file);
        }
        return "\n--- " + name + " stderr ---\n" + text;
    }

    std::string dir;
    std::string daemon_path;
    std::unique_ptr<Child_process> daemon;
    std::unique_ptr<Child_process> provider;
    std::unique_ptr<Child_process> consumer;
};

TEST_F(Daemon_mode_test, provider_and_consumer_call_and_notify_across_processes)
{
    provider = start_peer("provider");
    ASSERT_TRUE(expect_line(*provider, "offered", "provider"));
    consumer = start_peer("consumer");
    // Found through the daemon, then called directly over the provider's
    // own endpoint: payload echo, an application error, a subscription.
    ASSERT_TRUE(expect_line(*consumer, "echo ok", "consumer"));
    ASSERT_TRUE(expect_line(*consumer, "error ok", "consumer"));
    ASSERT_TRUE(expect_line(*consumer, "subscribed", "consumer"));

    ASSERT_TRUE(provider->write("send 42\n"));
    ASSERT_TRUE(consumer->write("expect 42\n"));
    ASSERT_TRUE(expect_line(*consumer, "event 42", "consumer"));

    // A withdrawn and re-offered instance serves again.
    ASSERT_TRUE(provider->write("withdraw\n"));
    ASSERT_TRUE(expect_line(*provider, "withdrawn", "provider"));
    ASSERT_TRUE(provider->write("offer\n"));
    ASSERT_TRUE(expect_line(*provider, "withdrawn\noffered", "provider"));
    // The consumer subscribes again once it has heard of the new offer;
    // samples sent before that are not for it, so send until one arrives.
    ASSERT_TRUE(consumer->write("expect 43\n"));
    bool arrived = false;
    for (int attempt = 0; attempt < 100 && !arrived; ++attempt) {
        ASSERT_TRUE(provider->write("send 43\n"));
        arrived = consumer->read_until("event 43\n", 300ms).find("event 43\n") != std::string::npos;
    }
    EXPECT_TRUE(arrived) << consumer->read_until("event 43\n", 0ms) << errors("consumer");

    // A provider that dies ends the calls it left pending.
    ASSERT_TRUE(consumer->write("slow\n"));
    ASSERT_TRUE(expect_line(*consumer, "slow pending", "consumer"));
    provider->kill(SIGKILL);
    ASSERT_TRUE(provider->wait_for_exit(long_wait));
    ASSERT_TRUE(expect_line(*consumer, "slow not available", "consumer"));

    consumer->close_stdin();
    ASSERT_TRUE(consumer->wait_for_exit(long_wait));
    EXPECT_TRUE(consumer->exited_with(0)) << errors("consumer");

    // The daemon outlived both and still serves a newcomer.
    provider = start_peer("provider");
    EXPECT_TRUE(expect_line(*provider, "offered", "provider"));
}

} // namespace
