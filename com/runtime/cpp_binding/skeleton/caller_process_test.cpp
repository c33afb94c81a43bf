// A provider process learns who calls it, over the inter-process path from
// consumer processes and inside its own process, and hears when a consumer's
// connection ends: real processes around a registry daemon.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "../../service/test_registry_processes.h"

namespace {

using nx::testing::Child_process;

// The defaults are what a search that timed out returns: pid -1 belongs to no child, and
// connection 0 fails the test's check for a nonzero number.
struct Seen_caller {
    unsigned long uid{0};
    long pid{-1};
    unsigned long connection{0};
};

class Caller_process_test : public oz::com::service::test_child::Registry_processes {
protected:
    void SetUp() override
    {
        // The daemon must run before the provider starts. A fatal failure inside the called
        // function only returns from that function, so the macro is needed to end SetUp here as
        // well.
        ASSERT_NO_FATAL_FAILURE(start_registry_daemon(NX_REGISTRY_TEST_DAEMON, "comrt_caller_"));
        provider = start_peer(NX_CALLER_PEER, "provider");
        ASSERT_TRUE(expect_line(*provider, "offered", "provider"));
    }

    void TearDown() override
    {
        // Consumers are stopped before the provider they are connected to. A pointer is null when
        // the test never started that child or SetUp ended early.
        for (auto* child : {second.get(), consumer.get(), provider.get()}) {
            if (child != nullptr) {
                child->close_stdin();
                EXPECT_TRUE(child->wait_for_exit(long_wait));
            }
        }
        second.reset();
        Registry_processes::TearDown();
    }

    // Hands the consumer out once it has printed "connected", so a test may send commands at once.
    // A missing line is recorded without ending the test, and the child is still returned so that
    // TearDown can stop it.
    std::unique_ptr<Child_process> connected_consumer(const std::string& name)
    {
        auto child = start_peer(NX_CALLER_PEER, "consumer");
        EXPECT_TRUE(expect_line(*child, "connected", name));
        return child;
    }

    // The caller named by the answer to `command`.
    Seen_caller ask(Child_process& child, const std::string& command, const std::string& name)
    {
        // Measured before the command is written, so that only the new answer is searched.
        // Otherwise a second "who" would match the line of the first one and compare a connection
        // with itself.
        const auto before = child.output().size();
        child.write(command + "\n");
        return caller_after(child, before, command, name);
    }

    // The caller named by the first line that starts with `prefix` in what
    // `child` said from `before` on.
    Seen_caller caller_after(Child_process& child, std::size_t before, const std::string& prefix,
                             const std::string& name)
    {
        // The closing newline is part of the pattern because output may arrive in pieces: without
        // it, "connection 1" could be taken from a line that goes on to read "connection 12".
        const std::regex line(prefix + " uid ([0-9]+) pid ([0-9]+) connection ([0-9]+)\n");
        Seen_caller seen;
        const auto deadline = std::chrono::steady_clock::now() + long_wait;
        for (;;) {
            const auto output = child.output().substr(before);
            std::smatch match;
            if (std::regex_search(output, match, line)) {
                seen.uid = std::stoul(match[1]);
                seen.pid = std::stol(match[2]);
                seen.connection = std::stoul(match[3]);
                return seen;
            }
            // Tested only after a search has failed, so an answer that is already there counts
            // even when the deadline has passed.
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << name << " said no \"" << prefix << "\" line:\n" << output << errors(name);
                return seen;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    std::unique_ptr<Child_process> second;
};

TEST_F(Caller_process_test, each_call_names_its_consumer_and_the_end_of_a_connection_is_told)
{
    consumer = connected_consumer("consumer");
    const auto first = ask(*consumer, "who", "consumer");
    EXPECT_EQ(first.uid, static_cast<unsigned long>(::getuid()));
    EXPECT_EQ(first.pid, consumer->pid());
    EXPECT_NE(first.connection, 0u);
    // The same connection on the next call.
    EXPECT_EQ(ask(*consumer, "who", "consumer").connection, first.connection);

    // A consumer inside the provider's process is that process.
    const auto inside = ask(*provider, "self", "provider");
    EXPECT_EQ(inside.pid, provider->pid());
    EXPECT_EQ(inside.uid, static_cast<unsigned long>(::getuid()));
    EXPECT_NE(inside.connection, first.connection);

    second = connected_consumer("second");
    const auto other = ask(*second, "who", "second");
    EXPECT_EQ(other.pid, second->pid());
    EXPECT_NE(other.connection, first.connection);
    EXPECT_NE(other.connection, inside.connection);

    // The first consumer leaves: its connection, and only that one, ends.
    const auto told_before = provider->output().size();
    consumer->close_stdin();
    ASSERT_TRUE(consumer->wait_for_exit(long_wait));
    EXPECT_TRUE(consumer->exited_with(0));
    // The consumer's exit does not mean that the provider has noticed it yet, so this polls for
    // the line instead of reading the output once.
    const auto ended = caller_after(*provider, told_before, "ended", "provider");
    EXPECT_EQ(ended.pid, first.pid);
    EXPECT_EQ(ended.connection, first.connection);
    EXPECT_EQ(provider->output().substr(told_before).find("connection " + std::to_string(other.connection)),
              std::string::npos);
    EXPECT_EQ(ask(*second, "who", "second").connection, other.connection);
}

TEST_F(Caller_process_test, a_consumer_killed_while_its_call_runs_is_told_ended_after_the_call)
{
    consumer = connected_consumer("consumer");
    consumer->write("hold\n");
    // The handler must be running before the consumer is killed, or the call might never have
    // started. Searching from 0 also finds a line printed before this statement.
    const auto held = caller_after(*provider, 0, "holding", "provider");
    EXPECT_EQ(held.pid, consumer->pid());
    consumer->kill(SIGKILL);
    ASSERT_TRUE(consumer->wait_for_exit(long_wait));
    provider->write("release\n");
    const auto ended = caller_after(*provider, 0, "ended", "provider");
    EXPECT_EQ(ended.connection, held.connection);
    const auto output = provider->output();
    const auto released_at = output.find("released uid");
    ASSERT_NE(released_at, std::string::npos) << output;
    // Both lines are in the output by now, so their positions give the order in which the provider
    // wrote them: the end of the connection is told only after the held call was released.
    EXPECT_LT(released_at, output.find("ended uid")) << output;
}

} // namespace
