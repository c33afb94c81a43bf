#include "nx/testing/churn.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "nx/testing/net.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/thread_state.h"

namespace {

using namespace std::chrono_literals;

// What a server does when a peer has gone, and whether it answers.
enum class Server_kind { sound, keeps_the_descriptor, keeps_a_thread, mute };

// A UNIX stream server in this process, on one thread, with a socket for
// the churn, whose connections hold at most `share` places (those past it
// are closed at once), and one for the client, as another user's share:
// answers "ping\n" with "pong\n" (unless mute), and when a peer has gone
// closes its descriptor, or keeps it, or closes it and keeps a thread
// waiting for the server's end, as a server that forgets to let go would.
class Churn_server {
public:
    static constexpr std::size_t share = 16;

    Churn_server(const nx::testing::Temp_dir& dir, Server_kind kind)
        : m_kind(kind), m_churn_path(nx::testing::socket_path(dir, "churn.sock")),
          m_client_path(nx::testing::socket_path(dir, "client.sock")), m_churn_listener(listen_at(m_churn_path)),
          m_client_listener(listen_at(m_client_path))
    {
        m_thread = std::thread([this] { run(); });
    }
    ~Churn_server()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_stopped.notify_all();
        m_thread.join();
        for (auto& kept : m_kept_threads) {
            kept.join();
        }
        for (const auto& peer : m_peers) {
            ::close(peer.fd);
        }
        for (const int fd : m_kept_descriptors) {
            ::close(fd);
        }
        ::close(m_churn_listener);
        ::close(m_client_listener);
    }
    Churn_server(const Churn_server&) = delete;
    Churn_server& operator=(const Churn_server&) = delete;

    const std::string& churn_path() const { return m_churn_path; }
    const std::string& client_path() const { return m_client_path; }
    // The server's thread, once it runs.
    pid_t thread_id() const { return m_thread_id; }

private:
    // Enough to stand far above any bound of the test, few enough for a
    // sanitized build.
    static constexpr std::size_t most_kept = 300;

    void gone(int fd)
    {
        const bool keep = m_kept_descriptors.size() + m_kept_threads.size() < most_kept;
        if (m_kind == Server_kind::keeps_the_descriptor && keep) {
            m_kept_descriptors.push_back(fd);
            return;
        }
        ::close(fd);
        if (m_kind == Server_kind::keeps_a_thread && keep) {
            m_kept_threads.emplace_back([this] {
                std::unique_lock lock(m_mutex);
                // Ends with the server.
                m_stopped.wait(lock, [this] { return m_stop; });
            });
        }
    }

    static int listen_at(const std::string& path)
    {
        const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 64) != 0) {
            throw std::runtime_error("listen failed");
        }
        return listener;
    }

    void accept_from(int listener, bool churning)
    {
        for (int fd; (fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
            const auto held = std::count_if(m_peers.begin(), m_peers.end(), [](const Peer& p) { return p.churning; });
            if (churning && static_cast<std::size_t>(held) >= share) {
                ::close(fd);
            } else {
                m_peers.push_back({fd, churning});
            }
        }
    }

    void run()
    {
        m_thread_id = ::gettid();
        for (;;) {
            {
                std::lock_guard lock(m_mutex);
                if (m_stop) {
                    return;
                }
            }
            std::vector<pollfd> fds{{m_churn_listener, POLLIN, 0}, {m_client_listener, POLLIN, 0}};
            for (const auto& peer : m_peers) {
                fds.push_back({peer.fd, POLLIN, 0});
            }
            // A turn of at most 10 ms, so that a stop is seen soon.
            ::poll(fds.data(), fds.size(), 10);
            std::vector<Peer> still;
            for (std::size_t i = 2; i < fds.size(); ++i) {
                const Peer& peer = m_peers[i - 2];
                if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                    still.push_back(peer);
                    continue;
                }
                char buffer[256];
                const auto count = ::read(peer.fd, buffer, sizeof buffer);
                if (count <= 0) {
                    gone(peer.fd);
                    continue;
                }
                if (m_kind != Server_kind::mute && std::string(buffer, static_cast<std::size_t>(count)) == "ping\n") {
                    ::send(peer.fd, "pong\n", 5, MSG_NOSIGNAL | MSG_DONTWAIT);
                }
                still.push_back(peer);
            }
            m_peers = std::move(still);
            if (fds[0].revents & POLLIN) {
                accept_from(m_churn_listener, true);
            }
            if (fds[1].revents & POLLIN) {
                accept_from(m_client_listener, false);
            }
        }
    }

    struct Peer {
        int fd;
        bool churning;
    };

    Server_kind m_kind;
    std::string m_churn_path;
    std::string m_client_path;
    int m_churn_listener;
    int m_client_listener;
    std::vector<Peer> m_peers;
    std::vector<int> m_kept_descriptors;
    std::vector<std::thread> m_kept_threads;
    std::mutex m_mutex;
    std::condition_variable m_stopped;
    bool m_stop = false;
    std::atomic<pid_t> m_thread_id{0};
    std::thread m_thread;
};

// A client round: connect, "ping\n", "pong\n" within a second.
std::string ping(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, "ping\n", 5, MSG_NOSIGNAL) == 5) {
        pollfd readable{fd, POLLIN, 0};
        char buffer[16];
        if (::poll(&readable, 1, 1000) == 1) {
            const auto count = ::read(fd, buffer, sizeof buffer);
            answer.assign(buffer, static_cast<std::size_t>(std::max<ssize_t>(count, 0)));
        }
    }
    ::close(fd);
    return answer == "pong\n" ? "" : "answered '" + answer + "'";
}

// The churn on a server of each kind: a sound one passes; one that keeps a
// descriptor or a thread for each connection that went is seen above its
// bound during the churn and not back afterwards; a client not served is
// named with its round. While the churn goes on, the threads that would
// take a signal sent to the program are the test's own and the server's.
TEST(Churn, a_server_that_keeps_what_gone_connections_held_or_serves_nobody_is_told)
{
    struct Row {
        const char* name;
        Server_kind kind;
        // Each must be in the problems; none: no problem.
        std::vector<std::string> told;
    };
    const Row rows[] = {
        {"sound", Server_kind::sound, {}},
        {"keeps the descriptor", Server_kind::keeps_the_descriptor, {"descriptors, idle", "not back within 2 of idle"}},
        {"keeps a thread", Server_kind::keeps_a_thread, {"threads, idle", "not back within 2 of idle"}},
        {"mute", Server_kind::mute, {"round 0 during the churn: answered ''", "after the churn: answered ''"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        nx::testing::Temp_dir dir("churn_test_");
        Churn_server server(dir, row.kind);
        const nx::testing::Churn churn{.target = "unix:" + server.churn_path(),
                                       .first_message = "hello {i}\\n",
                                       .processes = 1,
                                       .connections = 4,
                                       .duration = 1s};
        // The server's share and one accepted past it; the churn's own
        // pipes, reader threads and watcher beside them in this process.
        const nx::testing::Churn_bounds bounds{
            .threads = 6, .descriptors = static_cast<int>(Churn_server::share) + 1 + 6 + 4, .settle_within = 2s};
        std::optional<std::vector<std::string>> taking_signals;
        const auto outcome = nx::testing::churn_beside(::getpid(), churn, bounds, [&] {
            if (!taking_signals) {
                taking_signals = nx::testing::threads_taking(SIGCHLD, {::gettid(), server.thread_id()});
            }
            return ping(server.client_path());
        });
        if (row.kind == Server_kind::sound) {
            ASSERT_TRUE(taking_signals);
            EXPECT_EQ(*taking_signals, std::vector<std::string>{});
        }
        std::cout << "[ figures  ] " << row.name << ": " << outcome.figures << std::endl;
        if (row.told.empty()) {
            EXPECT_EQ(outcome.problems, "");
        }
        for (const auto& told : row.told) {
            EXPECT_NE(outcome.problems.find(told), std::string::npos) << told << " in: " << outcome.problems;
        }
    }
}

} // namespace
