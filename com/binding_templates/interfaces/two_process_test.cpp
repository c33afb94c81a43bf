// Generated proxies and skeletons in two application processes that find
// each other through a registry daemon process.

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../runtime/service/test_child_process.h"

namespace {

using oz::com::service::test_child::Child_process;

constexpr auto long_wait = std::chrono::milliseconds(std::chrono::seconds(60));

class Two_process_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/dm_two_process_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        daemon_path = dir + "/sm";
        daemon = std::make_unique<Child_process>(
            std::vector<std::string>{NX_REGISTRY_TEST_DAEMON, "uds://" + daemon_path, "uds://" + dir + "/gw_"},
            dir + "/daemon.err");
        ASSERT_NE(daemon->read_until("ready", long_wait).find("ready"), std::string::npos) << errors("daemon");
        provider = start_peer("provider");
        ASSERT_TRUE(expect_line(*provider, "offered", "provider"));
        consumer = start_peer("consumer");
    }

    void TearDown() override
    {
        // Closing stdin ends a peer's command loop; it then leaves on its own.
        for (auto* child : {consumer.get(), provider.get()}) {
            if (child != nullptr) {
                child->close_stdin();
                EXPECT_TRUE(child->wait_for_exit(long_wait));
                EXPECT_TRUE(child->exited_with(0));
            }
        }
        consumer.reset();
        provider.reset();
        daemon.reset();
        std::filesystem::remove_all(dir);
    }

    std::unique_ptr<Child_process> start_peer(const std::string& role)
    {
        return std::make_unique<Child_process>(std::vector<std::string>{NX_DM_TWO_PROCESS_PEER, role, daemon_path},
                                               dir + "/" + role + ".err");
    }

    // Sends `command` and checks the next answer is `line`.
    bool ask(Child_process& child, const std::string& command, const std::string& line, const std::string& name)
    {
        const auto before = child.read_until("", std::chrono::milliseconds(0)).size();
        child.write(command + "\n");
        const auto output = child.read_until(line + "\n", long_wait);
        const bool found = output.find(line + "\n", before) != std::string::npos;
        if (!found) {
            ADD_FAILURE() << name << " did not answer \"" << command << "\" with \"" << line << "\"; said:\n"
                          << output.substr(before) << errors(name);
        }
        return found;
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

TEST_F(Two_process_test, typed_calls_and_application_errors_in_every_processing_mode_and_a_field)
{
    // One instance per processing mode; the polled one is served by the
    // provider's own loop.
    ASSERT_TRUE(ask(*consumer, "methods", "methods ok", "consumer"));
    // Get, the setter's answer, and the change notified back.
    ASSERT_TRUE(ask(*consumer, "field", "field ok", "consumer"));
}

TEST_F(Two_process_test, event_cache_keeps_one_hundred_samples_of_one_shared_subscription)
{
    // Two proxies, one subscription sent out of the consumer process.
    ASSERT_TRUE(ask(*consumer, "subscribe", "subscribed 1", "consumer"));
    ASSERT_TRUE(ask(*provider, "send 101", "sent", "provider"));
    // Each sample arrives once, though two proxies read it; the oldest of the
    // 101 is gone from both views.
    ASSERT_TRUE(ask(*consumer, "expect 101", "events ok total 101 evicted 1", "consumer"));
}

} // namespace
