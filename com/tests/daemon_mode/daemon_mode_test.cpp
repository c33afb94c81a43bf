// Processes in daemon mode find and call each other through a registry
// daemon process, over the inter-process path on UNIX sockets.

#include <dirent.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../../runtime/service/test_registry_processes.h"

namespace {

using nx::testing::Child_process;
using namespace std::chrono_literals;

class Daemon_mode_test : public oz::com::service::test_child::Registry_processes {
protected:
    void SetUp() override { start_registry_daemon(NX_REGISTRY_TEST_DAEMON, "comrt_daemon_mode_"); }

    std::unique_ptr<Child_process> start_peer(const std::string& role, const char* program = NX_DAEMON_MODE_PEER)
    {
        return Registry_processes::start_peer(program, role);
    }

    // The signal that ended `child`, 0 while it runs or when it exited; the
    // child stays unreaped so that Child_process still owns its end.
    static int ending_signal(const Child_process& child, std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(child.pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == child.pid()) {
                return info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED ? info.si_status : 0;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                return 0;
            }
            std::this_thread::sleep_for(10ms);
        }
    }

    // Names in the test folder that start with `prefix`.
    std::vector<std::string> files_starting_with(const std::string& prefix) const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            const auto name = entry.path().filename().string();
            if (name.rfind(prefix, 0) == 0) {
                names.push_back(name);
            }
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // Each open descriptor of `pid` and what it refers to ("socket:[inode]",
    // a path): a new socket never reads as one that was open before.
    static std::map<int, std::string> open_descriptors(pid_t pid)
    {
        std::map<int, std::string> descriptors;
        std::error_code ignored;
        for (const auto& entry :
             std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored)) {
            descriptors.emplace(std::stoi(entry.path().filename().string()),
                                std::filesystem::read_symlink(entry.path(), ignored).string());
        }
        return descriptors;
    }

    // The descriptors of `now` that `before` did not hold, for messages.
    static std::string added(const std::map<int, std::string>& before, const std::map<int, std::string>& now)
    {
        std::string text;
        for (const auto& [number, target] : now) {
            const auto was = before.find(number);
            if (was == before.end() || was->second != target) {
                text += " " + std::to_string(number) + " -> " + target;
            }
        }
        return text;
    }

    // Whether the process comes back to holding no descriptor that it did
    // not hold in `before`: peers notice a closed connection asynchronously.
    // One that `before` held may have closed meanwhile (a start-up step of
    // the process's own), which leaves nothing behind.
    static bool descriptors_return_to(pid_t pid, const std::map<int, std::string>& before)
    {
        const auto deadline = std::chrono::steady_clock::now() + long_wait;
        for (auto now = open_descriptors(pid); !added(before, now).empty(); now = open_descriptors(pid)) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "process " << pid << " still holds" << added(before, now);
                return false;
            }
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    // Brings up a provider and a consumer until the consumer has called the
    // provider and holds a subscription.
    void start_both()
    {
        provider = start_peer("provider");
        ASSERT_TRUE(expect_line(*provider, "offered", "provider"));
        consumer = start_peer("consumer");
        ASSERT_TRUE(expect_line(*consumer, "echo ok", "consumer"));
        ASSERT_TRUE(expect_line(*consumer, "subscribed", "consumer"));
    }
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

TEST_F(Daemon_mode_test, calls_without_reply_withdrawn_calls_and_update_on_subscription_across_processes)
{
    provider = start_peer("provider", NX_DAEMON_MODE_GENERIC_PEER);
    ASSERT_TRUE(expect_line(*provider, "offered", "provider"));
    // Sent while nobody subscribes: only the current value to hand out.
    ASSERT_TRUE(provider->write("set 7\n"));
    ASSERT_TRUE(expect_line(*provider, "set 7", "provider"));
    consumer = start_peer("consumer", NX_DAEMON_MODE_GENERIC_PEER);
    ASSERT_TRUE(expect_line(*consumer, "connected", "consumer"));

    // A call without reply reaches the provider's program without a reply
    // function, and the caller's result is ready at once.
    ASSERT_TRUE(consumer->write("fire 9\n"));
    ASSERT_TRUE(expect_line(*consumer, "fire reply 0 []", "consumer"));
    ASSERT_TRUE(expect_line(*provider, "no reply wanted 0 [9]", "provider"));

    // Releasing a call withdraws it in the other process.
    ASSERT_TRUE(consumer->write("hold\n"));
    ASSERT_TRUE(expect_line(*provider, "holding [5]", "provider"));
    ASSERT_TRUE(consumer->write("release\n"));
    ASSERT_TRUE(expect_line(*provider, "held call released", "provider"));
    // The provider's answer to the withdrawal found its pending call, and
    // the connection carries on.
    ASSERT_TRUE(consumer->write("echo 3\n"));
    ASSERT_TRUE(expect_line(*consumer, "echo reply 0 [3]", "consumer"));
    EXPECT_EQ(errors("consumer").find("reply handle invalid"), std::string::npos) << errors("consumer");

    // The first subscriber gets the current value with its subscription,
    // then every new one.
    ASSERT_TRUE(consumer->write("subscribe\n"));
    ASSERT_TRUE(expect_line(*provider, "subscription subscribed", "provider"));
    ASSERT_TRUE(expect_line(*consumer, "event [7]", "consumer"));
    ASSERT_TRUE(provider->write("set 8\n"));
    ASSERT_TRUE(expect_line(*consumer, "event [8]", "consumer"));
    ASSERT_TRUE(consumer->write("unsubscribe\n"));
    ASSERT_TRUE(expect_line(*provider, "subscription not_subscribed", "provider"));

    // A provider that dies ends the call it held with 255, and the daemon
    // unregisters its instance.
    ASSERT_TRUE(consumer->write("find\n"));
    ASSERT_TRUE(expect_line(*consumer, "found 1", "consumer"));
    ASSERT_TRUE(consumer->write("hold\nawait\n"));
    ASSERT_TRUE(expect_line(*provider, "holding [5]", "provider"));
    provider->kill(SIGKILL);
    ASSERT_TRUE(provider->wait_for_exit(long_wait));
    ASSERT_TRUE(expect_line(*consumer, "held reply 255 []", "consumer"));
    bool unregistered = false;
    for (int attempt = 0; attempt < 100 && !unregistered; ++attempt) {
        ASSERT_TRUE(consumer->write("find\n"));
        unregistered = consumer->read_until("found 0\n", 300ms).find("found 0\n") != std::string::npos;
    }
    EXPECT_TRUE(unregistered) << errors("consumer");

    consumer->close_stdin();
    ASSERT_TRUE(consumer->wait_for_exit(long_wait));
    EXPECT_TRUE(consumer->exited_with(0)) << errors("consumer");
}

TEST_F(Daemon_mode_test, calls_the_provider_cannot_take_are_answered_across_processes)
{
    // The provider has methods 0 (echo) and 1 (no handler); the consumer was
    // built from a newer interface with a third method.
    provider = start_peer("partial");
    ASSERT_TRUE(expect_line(*provider, "offered", "provider"));
    consumer = std::make_unique<Child_process>(
        std::vector<std::string>{NX_DAEMON_MODE_GENERIC_PEER, "consumer", daemon_path, "3"}, dir + "/consumer.err");
    ASSERT_TRUE(expect_line(*consumer, "connected", "consumer"));

    // Each is answered "not available" instead of waiting for a disconnect
    // that never comes, and the connection serves on.
    ASSERT_TRUE(consumer->write("call 2 1\n"));
    EXPECT_TRUE(expect_line(*consumer, "call 2 reply 255 []", "consumer"));
    ASSERT_TRUE(consumer->write("call 1 1\n"));
    EXPECT_TRUE(expect_line(*consumer, "call 1 reply 255 []", "consumer"));
    ASSERT_TRUE(consumer->write("call 0 4\n"));
    EXPECT_TRUE(expect_line(*consumer, "call 0 reply 0 [4]", "consumer"));

    consumer->close_stdin();
    ASSERT_TRUE(consumer->wait_for_exit(long_wait));
    EXPECT_TRUE(consumer->exited_with(0)) << errors("consumer");
    provider->close_stdin();
    ASSERT_TRUE(provider->wait_for_exit(long_wait));
    EXPECT_TRUE(provider->exited_with(0)) << errors("provider");
}

TEST_F(Daemon_mode_test, losing_the_registry_daemon_ends_every_client_process)
{
    ASSERT_NO_FATAL_FAILURE(start_both());

    daemon->kill(SIGKILL);
    ASSERT_TRUE(daemon->wait_for_exit(long_wait));

    // Without a registry there is no reconnecting: each client says why on
    // its standard error and aborts.
    const std::pair<Child_process*, std::string> clients[] = {{provider.get(), "provider"},
                                                              {consumer.get(), "consumer"}};
    for (const auto& [child, name] : clients) {
        EXPECT_EQ(ending_signal(*child, long_wait), SIGABRT) << name << errors(name);
        ASSERT_TRUE(child->wait_for_exit(long_wait)) << name;
        const auto text = errors(name);
        EXPECT_NE(text.find("FATAL: [0x"), std::string::npos) << name << text;
        EXPECT_NE(text.find("]: daemon connection: failed (connection closed)\n"), std::string::npos) << name << text;
    }
}

TEST_F(Daemon_mode_test, a_client_that_finds_no_daemon_ends_at_start)
{
    // A socket file that nobody listens on any more, as a killed daemon
    // leaves it.
    const std::string stale = dir + "/stale";
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, stale.c_str(), stale.size() + 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    const struct {
        const char* name;
        std::string path;
    } cases[] = {{"nothing at the path", dir + "/absent"}, {"stale socket file", stale}};
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        Child_process client({NX_DAEMON_MODE_PEER, "consumer", each.path}, dir + "/client.err");
        EXPECT_EQ(ending_signal(client, long_wait), SIGABRT) << errors("client");
        ASSERT_TRUE(client.wait_for_exit(long_wait));
        EXPECT_NE(errors("client").find("]: connecting to daemon: failed (connection closed)\n"), std::string::npos)
            << errors("client");
    }
}

TEST_F(Daemon_mode_test, clients_that_end_in_order_leave_no_sockets_or_descriptors_behind)
{
    const auto daemon_descriptors = open_descriptors(daemon->pid());
    const auto gateway_files = files_starting_with("gw_");

    provider = start_peer("provider");
    ASSERT_TRUE(expect_line(*provider, "offered", "provider"));
    const auto provider_descriptors = open_descriptors(provider->pid());
    consumer = start_peer("consumer");
    ASSERT_TRUE(expect_line(*consumer, "echo ok", "consumer"));
    ASSERT_TRUE(expect_line(*consumer, "subscribed", "consumer"));
    // Each client listens on an endpoint of its own.
    EXPECT_EQ(files_starting_with("gw_").size(), gateway_files.size() + 2);
    EXPECT_FALSE(added(daemon_descriptors, open_descriptors(daemon->pid())).empty());
    EXPECT_FALSE(added(provider_descriptors, open_descriptors(provider->pid())).empty());

    consumer->close_stdin();
    ASSERT_TRUE(consumer->wait_for_exit(long_wait));
    EXPECT_TRUE(consumer->exited_with(0)) << errors("consumer");
    // The provider lets go of the connection the consumer had made to it.
    EXPECT_TRUE(descriptors_return_to(provider->pid(), provider_descriptors));
    provider->close_stdin();
    ASSERT_TRUE(provider->wait_for_exit(long_wait));
    EXPECT_TRUE(provider->exited_with(0)) << errors("provider");

    EXPECT_EQ(files_starting_with("gw_"), gateway_files);
    // The daemon drops a client's connection once it has noticed the end.
    EXPECT_TRUE(descriptors_return_to(daemon->pid(), daemon_descriptors));
}

} // namespace
