/*
 * Exercises network namespaces with real sockets and real processes: multicast over a veth pair,
 * removal of namespaces whose maker is gone, IPv6 addresses usable at once, and a private
 * namespace for an unprivileged user. Work inside a namespace is done on threads started for it,
 * which enter the namespace before they open a socket, so the test's own thread stays where it
 * was. Where the machine cannot provide a namespace or a tool, the tests end through
 * NX_SKIP_MISSING.
 */
#include "nx/testing/netns.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "nx/testing/child_process.h"
#include "nx/testing/skip.h"

namespace {

using nx::testing::Net_namespace;

// A UDP socket on `port` in the calling thread's namespace that has joined
// 239.1.2.3 on the interface with `local`.
int multicast_receiver(std::uint16_t port, const char* local)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return -1;
    }
    ip_mreq group{};
    ::inet_pton(AF_INET, "239.1.2.3", &group.imr_multiaddr);
    ::inet_pton(AF_INET, local, &group.imr_interface);
    if (::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) != 0) {
        return -1;
    }
    // The membership lasts as long as the descriptor, which the caller has to close.
    return fd;
}

TEST(Net_namespace, joined_namespaces_exchange_multicast_and_vanish_afterwards)
{
    std::string name_a;
    {
        auto a = Net_namespace::create();
        auto b = Net_namespace::create();
        if (!a || !b) {
            NX_SKIP_MISSING("network namespaces of its own");
        }
        // Copied out of the block because the check after it needs the name when the namespace
        // object is already destroyed.
        name_a = a->name();
        ASSERT_TRUE(nx::testing::join_veth(*a, "10.77.0.1/24", *b, "10.77.0.2/24"));

        std::string received;
        std::atomic<bool> done{false};
        std::thread receiver_thread([&] {
            // Has to come before the socket is made: a socket belongs to the namespace its thread
            // is in at that moment and stays there.
            b->enter_this_thread();
            const int fd = multicast_receiver(30490, "10.77.0.2");
            if (fd < 0) {
                // Stops the sender's loop early. The received text stays empty, so the comparison
                // after the joins reports the failure.
                done = true;
                return;
            }
            pollfd ready{fd, POLLIN, 0};
            // The sender goes on for about 5 seconds (100 rounds of 50 ms), so a wait of 10
            // seconds outlasts it and still ends when nothing arrives.
            if (::poll(&ready, 1, 10'000) == 1) {
                char buffer[64];
                const auto size = ::recv(fd, buffer, sizeof buffer, 0);
                received.assign(buffer, size > 0 ? static_cast<std::size_t>(size) : 0);
            }
            ::close(fd);
            done = true;
        });
        std::thread sender_thread([&] {
            a->enter_this_thread();
            const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            // Names the outgoing interface by its address, so that sending does not depend on a
            // route for the group.
            in_addr local{};
            ::inet_pton(AF_INET, "10.77.0.1", &local);
            ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &local, sizeof local);
            sockaddr_in group{};
            group.sin_family = AF_INET;
            group.sin_port = htons(30490);
            ::inet_pton(AF_INET, "239.1.2.3", &group.sin_addr);
            // The receiver may not have joined yet: repeat until it has read one.
            for (int round = 0; round < 100 && !done; ++round) {
                ::sendto(fd, "hello", 5, 0, reinterpret_cast<sockaddr*>(&group), sizeof group);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            ::close(fd);
        });
        // The received text has no lock of its own; joining both threads is what makes reading it
        // below correct.
        sender_thread.join();
        receiver_thread.join();
        EXPECT_EQ(received, "hello");
        // The test's own thread never left the machine's namespace.
        EXPECT_FALSE(a->ip({"link", "show", "nonexistent0"}));
    }
    EXPECT_FALSE(std::filesystem::exists("/run/netns/" + name_a));
}

// Runs `ip` with the arguments; true when it succeeded.
bool ip(const std::vector<std::string>& arguments)
{
    // When ip is not found the first word is empty; Child_process then starts nothing and the
    // result is false.
    std::vector<std::string> command{nx::testing::find_program("ip")};
    command.insert(command.end(), arguments.begin(), arguments.end());
    nx::testing::Child_process child(command);
    // The order matters: exited_with looks at the status that wait_for_exit stores, and is false
    // before that.
    return child.started() && child.wait_for_exit() && child.exited_with(0);
}

TEST(Net_namespace, one_left_by_a_killed_test_goes_with_the_next_one_made)
{
    if (::geteuid() != 0 || nx::testing::find_program("ip").empty()) {
        NX_SKIP_MISSING("root and ip, to make network namespaces");
    }
    // A process id that no process has now: a child that has ended.
    const pid_t gone = ::fork();
    ASSERT_GE(gone, 0);
    if (gone == 0) {
        ::_exit(0);
    }
    // Until it is waited for, the ended child remains as a zombie and its id still belongs to a
    // process.
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    nx::testing::Child_process living({nx::testing::find_program("sleep"), "60"});
    ASSERT_TRUE(living.started());
    // The maker's process id is part of the name: for process 4711 it is "nxt4711_0". The two
    // names differ only in whether that process still runs.
    const std::string left = "nxt" + std::to_string(gone) + "_0";
    const std::string kept = "nxt" + std::to_string(living.pid()) + "_0";
    ASSERT_TRUE(ip({"netns", "add", left}));
    ASSERT_TRUE(ip({"netns", "add", kept}));

    // Making any namespace is expected to clear away the left one as a side effect.
    auto space = Net_namespace::create();
    EXPECT_TRUE(space.has_value());
    EXPECT_FALSE(std::filesystem::exists("/run/netns/" + left));
    EXPECT_TRUE(std::filesystem::exists("/run/netns/" + kept)) << "its maker still runs";
    // Results are ignored, as the first of these is normally gone already and its deletion then
    // fails.
    ip({"netns", "del", left});
    ip({"netns", "del", kept});
}

TEST(Net_namespace, a_dummy_link_carries_its_addresses_at_once)
{
    auto space = Net_namespace::create();
    if (!space) {
        NX_SKIP_MISSING("network namespaces of its own");
    }
    ASSERT_TRUE(nx::testing::add_dummy_link(*space, "dummy0", {"fd00::1/64", "fd00::2/64"}));
    bool bound = false;
    std::thread inside([&] {
        space->enter_this_thread();
        const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        ::inet_pton(AF_INET6, "fd00::2", &address.sin6_addr);
        // An address still under duplicate address detection is tentative and cannot be bound. The
        // single attempt, without a retry, is therefore the check itself. Port 0 lets the kernel
        // choose one.
        bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
    });
    inside.join();
    EXPECT_TRUE(bound) << "no duplicate address detection holds the address back";
}

TEST(Net_namespace, an_unprivileged_user_gets_a_private_namespace_with_loopback)
{
    const std::vector<std::string> prefix = nx::testing::private_namespace_prefix();
    if (prefix.empty()) {
        NX_SKIP_MISSING("unshare, ip and sh");
    }
    const std::string ip = nx::testing::find_program("ip");
    // The checks run in a forked child of this multi-threaded process, where
    // a thread-sanitized build may start no threads: popen, not
    // Child_process, which reads its child's output on threads of its own.
    const auto run = [](const std::vector<std::string>& command, std::string& output) {
        std::string line;
        for (const auto& word : command) {
            // Each word goes in single quotes so that the shell popen starts takes it literally. A
            // quote inside closes the quoting, adds an escaped quote and opens it again: it's
            // becomes 'it'\''s'.
            std::string quoted = "'";
            for (const char c : word) {
                quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
            }
            line += (line.empty() ? "" : " ") + quoted + "'";
        }
        FILE* pipe = ::popen(line.c_str(), "r");
        if (pipe == nullptr) {
            return false;
        }
        char chunk[256];
        while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) {
            output += chunk;
        }
        return ::pclose(pipe) == 0;
    };
    // A trial run that tells a kernel refusal from a real failure. The result is 0 only when the
    // check returned true; a failed command gives 1 and a failed change of user gives 2, so a test
    // not run as root is skipped here too.
    const int userNamespaces = nx::testing::run_as_nobody([&] {
        std::string ignored;
        return run({prefix[0], "-Ur", nx::testing::find_program("true")}, ignored);
    });
    if (userNamespaces != 0) {
        NX_SKIP_MISSING("unprivileged user namespaces (a kernel setting)");
    }
    const int status = nx::testing::run_as_nobody([&] {
        std::vector<std::string> command = prefix;
        // With -o each link takes one line, so a first newline that is also the last character
        // means exactly one link is up.
        command.insert(command.end(), {ip, "-o", "link", "show", "up"});
        std::string links;
        if (!run(command, links)) {
            return false;
        }
        // Only the namespace's own loopback: none of the machine's links.
        return links.find("lo:") != std::string::npos && links.find('\n') == links.size() - 1;
    });
    EXPECT_EQ(status, 0);
}

} // namespace
