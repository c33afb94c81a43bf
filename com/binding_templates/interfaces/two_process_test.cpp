// Generated proxies and skeletons in two application processes that find
// each other through a registry daemon process.

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "../../runtime/service/test_registry_processes.h"

namespace {

using nx::testing::Child_process;

class Two_process_test : public oz::com::service::test_child::Registry_processes {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(start_registry_daemon(NX_REGISTRY_TEST_DAEMON, "dm_two_process_"));
        provider = start_peer(NX_DM_TWO_PROCESS_PEER, "provider");
        ASSERT_TRUE(expect_line(*provider, "offered", "provider"));
        consumer = start_peer(NX_DM_TWO_PROCESS_PEER, "consumer");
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
        Registry_processes::TearDown();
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
