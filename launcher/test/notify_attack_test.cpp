// The launcher's notify socket against one hostile local process, with the
// container started as the service manager starts it: the registry daemon
// (the fake) reports ready once the test lets it, while the attack runs
// (the launcher reads the socket only until then). The
// socket is the owner's only (another user cannot send at all, see
// Procstarter_lifecycle.ForeignProcessCannotReportReadiness) and only the
// daemons it started count; the kernel bounds what waits in it.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "nx/testing/churn.h"
#include "nx/testing/hostile_peer.h"
#include "nx/testing/skip.h"
#include "nx/testing/text.h"
#include "nx/testing/wait.h"
#include "oz/plk/partition/hosts.h"
#include "private_root.h"

namespace {

using namespace std::chrono_literals;
using oz::plk::launcher::testing::Private_root;

// The container, started as the service manager starts it, whose registry
// daemon (the fake) reports ready once the test releases its report: only
// then is the attack sure to meet the launcher's wait, however long a
// loaded machine takes to start the attacker.
struct Starting_container {
    Private_root root{oz::plk::partition::adaptive_host};
    std::chrono::steady_clock::time_point released;
    std::unique_ptr<nx::testing::Child_process> procstarter;
    std::string socket_path = root.path("/run/adaptive/ara_Com/com_management_daemon");

    // Empty once the notify socket is there; else what went wrong.
    std::string start()
    {
        root.install_fake("/usr/bin/svcbrokerd");
        root.configure_fake("svcbrokerd", std::string("ready_when=") + report_gate + "\n");
        procstarter = root.start({"0"});
        if (!nx::testing::eventually([&] { return std::filesystem::exists(socket_path); }, 10s)) {
            return "no notify socket: " + procstarter->errors();
        }
        return {};
    }
    // The daemon reports ready now.
    void release_report()
    {
        released = std::chrono::steady_clock::now();
        root.write(report_gate, "");
    }
    bool report_released() const { return released != std::chrono::steady_clock::time_point{}; }

    static constexpr const char* report_gate = "/run/adaptive/fake/svcbrokerd_report";
};

TEST(Procstarter_notify_attacks, TheDaemonsReadinessIsHeardWhileOneProcessFloodsTheNotifySocket)
{
    if (!Private_root::available()) {
        NX_SKIP_MISSING("root and mount namespaces");
    }
    struct Row {
        const char* attack;
        int sockets;
        std::string send;
    };
    const Row rows[] = {
        {"a stranger's READY=1, again and again", 1, "READY=1"},
        {"64 sockets of one process, each its own text", 64, "STATUS={i}\\nREADY=1"},
        {"datagrams as long as the launcher reads", 8, std::string(4000, 'x')},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.attack);
        Starting_container container;
        ASSERT_EQ(container.start(), "");
        auto& [root, released, procstarter, socket_path] = container;
        const auto before = nx::testing::process_usage(procstarter->pid());
        ASSERT_TRUE(before);
        nx::testing::Hostile_peer peer(
            {.target = "unixgram:" + socket_path, .connections = row.sockets, .send = row.send, .repeat = 0});
        ASSERT_EQ(peer.wait_ready(), "");
        // The daemon's report is heard in its own time, the flood going on
        // (the peer's first datagrams wait in the socket before it).
        container.release_report();
        ASSERT_TRUE(root.wait_for_ready_report()) << procstarter->errors().substr(0, 2000);
        const auto ready_after = std::chrono::steady_clock::now() - released;
        const auto during = nx::testing::process_usage(procstarter->pid());
        const auto figures = peer.figures();
        ASSERT_TRUE(during && figures);
        EXPECT_EQ(figures->open, row.sockets);
        EXPECT_GT(figures->sent, 0);
        EXPECT_LT(ready_after, 4s);
        EXPECT_LT(during->rss_kib - before->rss_kib, 8 * 1024) << "KiB more while flooded";
        // The strangers are named once, not once per datagram. The wait's
        // end is told after every line of it, which reaches this process a
        // moment after the report.
        EXPECT_TRUE(nx::testing::eventually([&] {
            return procstarter->errors().find("get_child_ready =  1") != std::string::npos;
        })) << procstarter->errors().substr(0, 2000);
        const std::string errors = procstarter->errors();
        EXPECT_EQ(nx::testing::occurrences(errors, "not started here"), 1U) << errors.substr(0, 2000);
        std::cout << row.attack << ": ready after "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(ready_after).count() << " ms, RSS "
                  << before->rss_kib << " -> " << during->rss_kib << " KiB, " << figures->sent << " bytes sent, "
                  << errors.size() << " bytes of standard error, " << nx::testing::occurrences(errors, "not started here")
                  << " lines naming a stranger" << std::endl;
        // The peer goes: the container runs on and stops in order.
        peer.stop();
        procstarter->kill(SIGTERM);
        ASSERT_TRUE(procstarter->wait_for_exit(10s));
        EXPECT_TRUE(procstarter->exited_with(0)) << errors.substr(0, 2000);
        EXPECT_FALSE(std::filesystem::exists(socket_path));
    }
}

// Processes of the owner (none other may send) whose sockets connect and
// go, each sending a stranger's READY=1 (one that sends nothing is nothing
// to a datagram socket), while the daemon's start waits for its report:
// the report is heard in its own time, and the launcher keeps nothing of
// the sockets that went.
TEST(Procstarter_notify_attacks, TheDaemonsReadinessIsHeardWhileTheOwnersProcessesConnectAndGo)
{
    if (!Private_root::available()) {
        NX_SKIP_MISSING("root and mount namespaces");
    }
    Starting_container container;
    ASSERT_EQ(container.start(), "");
    auto& [root, released, procstarter, socket_path] = container;
    // The daemon reports once, let go when the churn has run for a while
    // (the launcher reads the socket until the report): a round is its
    // report heard, within the bound of the other rows.
    std::chrono::steady_clock::time_point first_round{};
    std::chrono::steady_clock::duration ready_after{};
    const auto heard = [&]() -> std::string {
        const auto now = std::chrono::steady_clock::now();
        if (first_round == std::chrono::steady_clock::time_point{}) {
            first_round = now;
        }
        if (!container.report_released()) {
            if (now - first_round < 500ms) {
                return "";
            }
            container.release_report();
        }
        if (root.ready_reports() == 0) {
            if (!root.wait_for_ready_report()) {
                return "no readiness: " + procstarter->errors().substr(0, 2000);
            }
            ready_after = std::chrono::steady_clock::now() - released;
        }
        return ready_after < 4s ? "" : "ready only 4 s after the report was let go";
    };
    const nx::testing::Churn churn{.target = "unixgram:" + socket_path, .first_message = "READY=1", .duration = 3s};
    // Beside the thread its start goes on with in its own time, and the
    // descriptors it opens and closes again of its own while the churn
    // runs: the socket of its readiness report to the service manager, and
    // in a sanitized build the runtime's pipe pair while a thread starts or
    // a stack is read. A descriptor kept per datagram would be thousands.
    const nx::testing::Churn_bounds bounds{.threads = 1, .descriptors = 3};
    const auto outcome = nx::testing::churn_beside(procstarter->pid(), churn, bounds, heard);
    const std::string errors = procstarter->errors();
    std::cout << "churn: " << outcome.figures << "; " << nx::testing::occurrences(errors, "not started here")
              << " lines naming a stranger" << std::endl;
    EXPECT_EQ(outcome.problems, "");
    // Each sending process named once, whatever its sockets.
    EXPECT_GE(nx::testing::occurrences(errors, "not started here"), 1U);
    EXPECT_LE(nx::testing::occurrences(errors, "not started here"), static_cast<std::size_t>(churn.processes));
    procstarter->kill(SIGTERM);
    ASSERT_TRUE(procstarter->wait_for_exit(10s));
    EXPECT_TRUE(procstarter->exited_with(0)) << errors.substr(0, 2000);
}

} // namespace
