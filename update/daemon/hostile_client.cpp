// ucm_hostile_client: one misbehaving client process of pkgmand for the
// daemon's attack table. It speaks the service through the generated proxy,
// as any application does, and holds its attack until its standard input
// closes or it is killed.
//
//   ucm_hostile_client <registry socket> hold-sessions <n>
//       Starts n sessions, then keeps naming each of them in a request the
//       session refuses (a TransferData with no transfer open).
//   ucm_hostile_client <registry socket> hold-transfers <n>
//       Opens a transfer of 4 GiB in each of n sessions, sends each one byte,
//       then keeps naming them in refused requests (a wrong block number).
//   ucm_hostile_client <registry socket> flood-starts
//       Starts sessions again and again on 8 threads.
//   ucm_hostile_client <registry socket> flood-requests
//       GetVersions, GetProgress, GetLog, InstallUpdate, CancelUpdate and
//       Close of sessions that do not exist, again and again on 8 threads.
//   ucm_hostile_client <registry socket> queue-and-hang-up <n>
//       Sends n requests that wait for the daemon's workers (Close,
//       InstallUpdate and CommitUpdate in turn, of the sessions 0x70000000
//       and on, which do not exist) without waiting for their answers, and
//       sends again each one that is answered (turned away) meanwhile; once
//       its standard input closes it ends at once, hanging up with all of
//       them unanswered.
//
// With "--as <uid>:<gid>[:<group>]" first, it gives up root for that user
// and group (and that one supplementary group, e.g. the daemons' sockets'
// group, or none) before it does anything else, so that a test can attack
// as the processes of other users. With "--on-go" (after "--as", if any) it
// prints "found" once pkgmand is found and begins its attack only when a
// line comes on its standard input, so that a test can start its
// processes one by one and let their attacks loose together (a closed
// input before that ends it with "done 0 0").
//
// Prints "ready <sessions held>" (for queue-and-hang-up: <requests sent>)
// once its attack stands, and at the end
// "done <calls answered> <calls refused>". Exit status: 0, 1 when pkgmand
// cannot be found, 2 for a bad command line, 3 when the user could not be
// taken.

#include <grp.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ara/log/logging.h"
#include "ara/ucm/PackageManagement.h"
#include "demo/find_pkgmand.h"
#include "oz/com/runtime/component_singleton.h"

namespace {

using Proxy = ara::ucm::proxy::PackageManagementProxy;

constexpr auto answer_time = std::chrono::seconds(30);
constexpr int flood_threads = 8;

std::atomic<bool> stopping{false};
std::atomic<long long> answered{0};
std::atomic<long long> refused{0};

// Counts the answer: a value or an application error is an answer, a call
// left without one in time is counted as refused too.
template <typename T>
bool settle(nx::com::Future<T> future)
{
    if (future.wait_for(answer_time) != std::future_status::ready) {
        ++refused;
        return false;
    }
    try {
        future.get();
        ++answered;
        return true;
    } catch (const std::exception&) {
        ++refused;
        return false;
    }
}

std::uint32_t start(Proxy& ucm)
{
    auto future = ucm.Start();
    if (future.wait_for(answer_time) != std::future_status::ready) {
        ++refused;
        return 0;
    }
    std::uint32_t id = 0;
    try {
        id = future.get().id;
    } catch (const std::exception&) {
        // A call the provider turned away (its connection closing, its
        // calls at their bound): the next Start asks again.
    }
    ++(id != 0 ? answered : refused);
    return id;
}

std::vector<std::uint32_t> start_sessions(Proxy& ucm, int count)
{
    std::vector<std::uint32_t> ids;
    for (int i = 0; i < count; ++i) {
        if (const std::uint32_t id = start(ucm); id != 0) {
            ids.push_back(id);
        }
    }
    return ids;
}

// Names each session again and again in a request it refuses.
void touch_until_stopped(Proxy& ucm, const std::vector<std::uint32_t>& ids, std::uint32_t block)
{
    while (!stopping) {
        for (const auto id : ids) {
            settle(ucm.TransferData(id, {0}, block));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

template <typename Round>
void flood(Round&& round)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < flood_threads; ++t) {
        threads.emplace_back([&round, t] {
            for (std::uint32_t n = 0; !stopping; ++n) {
                round(t, n);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
}

int usage(const char* program)
{
    std::fprintf(stderr,
                 "usage: %s [--as <uid>:<gid>[:<group>]] [--on-go] <registry socket> hold-sessions <n> | "
                 "hold-transfers <n> | "
                 "flood-starts | flood-requests | queue-and-hang-up <n>\n",
                 program);
    return 2;
}

// "<uid>:<gid>[:<group>]" taken for good; false when it is malformed or
// refused.
bool become(const char* user)
{
    unsigned uid = 0;
    unsigned gid = 0;
    unsigned group = 0;
    char end = 0;
    const int fields = std::sscanf(user, "%u:%u:%u%c", &uid, &gid, &group, &end);
    if (fields != 2 && fields != 3) {
        return false;
    }
    const gid_t groups[] = {static_cast<gid_t>(group)};
    return ::setgroups(fields == 3 ? 1 : 0, groups) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0 &&
        ::getuid() == uid && ::geteuid() == uid;
}

} // namespace

int main(int argc, char** argv)
{
    const char* program = argv[0];
    if (argc >= 3 && std::string_view(argv[1]) == "--as") {
        if (!become(argv[2])) {
            std::fprintf(stderr, "%s: cannot run as %s\n", program, argv[2]);
            return 3;
        }
        argc -= 2;
        argv += 2;
        argv[0] = const_cast<char*>(program);
    }
    const bool on_go = argc >= 2 && std::string_view(argv[1]) == "--on-go";
    if (on_go) {
        --argc;
        ++argv;
        argv[0] = const_cast<char*>(program);
    }
    if (argc < 3) {
        return usage(argv[0]);
    }
    const std::string_view attack = argv[2];
    const bool holds = attack == "hold-sessions" || attack == "hold-transfers" || attack == "queue-and-hang-up";
    const int count = holds && argc == 4 ? std::atoi(argv[3]) : 0;
    if (holds ? argc != 4 || count <= 0 : (attack != "flood-starts" && attack != "flood-requests") || argc != 3) {
        return usage(argv[0]);
    }
    ara::log::InitLogging("UCMH", "pkgmand hostile client", ara::log::LogLevel::kError,
                          ara::log::LogMode::kConsole);
    oz::com::runtime::Component_singleton runtime(argv[1], false);
    const auto ucm = ucm_client::find_pkgmand(answer_time);
    if (!ucm) {
        std::fprintf(stderr, "pkgmand does not offer its service at %s\n", argv[1]);
        return 1;
    }
    if (on_go) {
        std::printf("found\n");
        std::fflush(stdout);
        char byte = 0;
        while (byte != '\n') {
            if (::read(STDIN_FILENO, &byte, 1) <= 0) {
                std::printf("done 0 0\n");
                std::fflush(stdout);
                return 0;
            }
        }
    }
    // The attack lasts until the test closes this pipe.
    std::thread watch([] {
        char byte = 0;
        while (::read(STDIN_FILENO, &byte, 1) > 0) {
        }
        stopping = true;
    });
    watch.detach();

    if (attack == "hold-sessions") {
        const auto ids = start_sessions(*ucm, count);
        std::printf("ready %zu\n", ids.size());
        std::fflush(stdout);
        touch_until_stopped(*ucm, ids, 1);
    } else if (attack == "hold-transfers") {
        std::vector<std::uint32_t> transferring;
        for (const auto id : start_sessions(*ucm, count)) {
            auto opened = ucm->TransferStart(id, 0xffffffffU);
            if (opened.wait_for(answer_time) == std::future_status::ready &&
                opened.get().result == ara::ucm::TransferStartResult::kSuccess &&
                settle(ucm->TransferData(id, {1}, 1))) {
                transferring.push_back(id);
            }
        }
        std::printf("ready %zu\n", transferring.size());
        std::fflush(stdout);
        touch_until_stopped(*ucm, transferring, 1);
    } else if (attack == "queue-and-hang-up") {
        const auto send = [&](int i) {
            const std::uint32_t id = 0x70000000U + static_cast<std::uint32_t>(i);
            switch (i % 3) {
            case 0:
                return ucm->Close(id);
            case 1:
                return ucm->InstallUpdate(id);
            default:
                return ucm->CommitUpdate(id);
            }
        };
        std::vector<nx::com::Future<void>> unanswered;
        for (int i = 0; i < count; ++i) {
            unanswered.push_back(send(i));
        }
        std::printf("ready %d\n", count);
        std::fflush(stdout);
        // Until the test closes the pipe. None of them can be answered
        // meanwhile: one that is was turned away at once (the provider's
        // queue of calls waiting for a handler is short), and goes again.
        while (!stopping) {
            for (int i = 0; i < count; ++i) {
                if (unanswered[static_cast<std::size_t>(i)].wait_for(std::chrono::seconds(0)) ==
                    std::future_status::ready) {
                    unanswered[static_cast<std::size_t>(i)] = send(i);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // As a client that crashes: the connection goes with the process,
        // every request still waiting.
        std::_Exit(0);
    } else if (attack == "flood-starts") {
        std::printf("ready %zu\n", static_cast<std::size_t>(start(*ucm) != 0 ? 1 : 0));
        std::fflush(stdout);
        flood([&](int, std::uint32_t) { start(*ucm); });
    } else {
        std::printf("ready 0\n");
        std::fflush(stdout);
        flood([&](int thread, std::uint32_t n) {
            // Ids far above any the daemon has given out.
            const std::uint32_t id = 0x70000000U + static_cast<std::uint32_t>(thread) * 0x1000000U + n;
            settle(ucm->GetVersions());
            settle(ucm->GetProgress(id));
            settle(ucm->GetLog(id));
            settle(ucm->InstallUpdate(id));
            settle(ucm->CancelUpdate(id));
            settle(ucm->Close(id));
        });
    }
    std::printf("done %lld %lld\n", answered.load(), refused.load());
    std::fflush(stdout);
    return 0;
}
