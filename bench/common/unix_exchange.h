#pragma once

// Shared by the benchmarks of clients of local policy servers: a server on a
// UNIX stream socket that answers every read at once with fixed bytes (so
// the figures are the client's, not a policy engine's), and the raw
// reference such an exchange is measured against: one byte to another thread
// and back over a socketpair.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "latency.h"

namespace nx::bench {

// Listens in a temporary folder of its own, one connection at a time; the
// folder goes with the object.
class Answering_server {
public:
    Answering_server(const std::string& socket_name, std::string answer) : m_answer(std::move(answer))
    {
        char folder[] = "/tmp/nx_bench_server_XXXXXX";
        if (::mkdtemp(folder) == nullptr) {
            throw std::runtime_error("no temporary folder");
        }
        m_folder = folder;
        m_path = m_folder + "/" + socket_name;
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", m_path.c_str());
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 4) != 0) {
            ::close(m_listener);
            ::rmdir(m_folder.c_str());
            throw std::runtime_error("cannot listen on " + m_path);
        }
        m_thread = std::thread([this] { serve(); });
    }
    ~Answering_server()
    {
        ::shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        ::close(m_listener);
        ::unlink(m_path.c_str());
        ::rmdir(m_folder.c_str());
    }
    Answering_server(const Answering_server&) = delete;
    Answering_server& operator=(const Answering_server&) = delete;

    const std::string& path() const { return m_path; }

private:
    void serve()
    {
        for (;;) {
            const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                return;
            }
            char buffer[1024];
            while (::read(connection, buffer, sizeof buffer) > 0 &&
                   ::write(connection, m_answer.data(), m_answer.size()) == static_cast<ssize_t>(m_answer.size())) {
            }
            ::close(connection);
        }
    }

    std::string m_answer;
    std::string m_folder;
    std::string m_path;
    int m_listener = -1;
    std::thread m_thread;
};

// The reference: register it as BM_Reference_socketpair_ping_pong.
inline void socketpair_ping_pong(benchmark::State& state)
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        state.SkipWithError("no socketpair");
        return;
    }
    std::thread echo([&] {
        char byte = 0;
        while (::read(pair[1], &byte, 1) == 1 && ::write(pair[1], &byte, 1) == 1) {
        }
    });
    Latencies latencies(state);
    char byte = 'x';
    for (auto _ : state) {
        const auto lap = latencies.lap();
        if (::write(pair[0], &byte, 1) != 1 || ::read(pair[0], &byte, 1) != 1) {
            state.SkipWithError("ping-pong failed");
            break;
        }
    }
    ::shutdown(pair[0], SHUT_RDWR);
    echo.join();
    ::close(pair[0]);
    ::close(pair[1]);
    latencies.report(state);
}

} // namespace nx::bench
