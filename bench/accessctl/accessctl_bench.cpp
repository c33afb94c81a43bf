// A decision of the decision point (queue, worker, callback), answered from
// its cache or by a server on a UNIX socket, against the least any such
// exchange costs: one byte to another thread and back over a socketpair.
// The server here answers every read at once, so the figures are the
// client's and the decision point's, not a policy engine's.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "decision_point.h"
#include "latency.h"
#include "request_archive.h"
#include "run.h"

namespace {

using namespace std::chrono_literals;

// Answers "allowed" to every read; one connection at a time.
class Instant_server {
public:
    Instant_server()
    {
        char folder[] = "/tmp/accessctl_bench_XXXXXX";
        if (::mkdtemp(folder) == nullptr) {
            throw std::runtime_error("no temporary folder");
        }
        m_folder = folder;
        m_path = m_folder + "/iam";
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", m_path.c_str());
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 4) != 0) {
            throw std::runtime_error("cannot listen on " + m_path);
        }
        m_thread = std::thread([this] { serve(); });
    }
    ~Instant_server()
    {
        ::shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        ::close(m_listener);
        ::unlink(m_path.c_str());
        ::rmdir(m_folder.c_str());
    }
    const std::string& path() const { return m_path; }

private:
    void serve()
    {
        const std::string answer = nx::iam::make_response_text(1) + std::string(1, '\0');
        for (;;) {
            const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                return;
            }
            char buffer[1024];
            while (::read(connection, buffer, sizeof buffer) > 0) {
                if (::write(connection, answer.data(), answer.size()) < 0) {
                    break;
                }
            }
            ::close(connection);
        }
    }

    std::string m_folder;
    std::string m_path;
    int m_listener = -1;
    std::thread m_thread;
};

// Waits for the one answer of each request.
struct Waiter {
    std::mutex mutex;
    std::condition_variable changed;
    unsigned int answered = 0;

    nx::iam::Decision_callback callback()
    {
        return [this](unsigned int id, nx::iam::Decision) {
            std::lock_guard lock(mutex);
            answered = id;
            changed.notify_one();
        };
    }
    void wait(unsigned int id)
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return answered == id; });
    }
};

void run_decisions(benchmark::State& state, std::chrono::milliseconds cache_time)
{
    Instant_server server;
    nx::iam::Decision_point_settings settings;
    settings.client.socket_path = server.path();
    settings.client.server_uid = ::getuid();
    settings.cache_time_to_live = cache_time;
    nx::iam::Policy_decision_point_core point(settings);
    Waiter waiter;
    nx::bench::Latencies latencies(state);
    unsigned int id = 0;
    for (auto _ : state) {
        const auto lap = latencies.lap();
        point.check(std::make_unique<nx::iam::identifier::IdentifierT<nx::iam::identifier::Identifier_posix>>(
                        nx::iam::identifier::Identifier_posix{812, 1000, 1000}),
                    std::make_unique<nx::iam::service::ServiceT<nx::iam::service::Service_someip>>(
                        nx::iam::service::Service_someip{nx::iam::service::Operation::call_method, 4660, 1}),
                    ++id, waiter.callback());
        waiter.wait(id);
    }
    latencies.report(state);
}

void BM_Check_cache_hit(benchmark::State& state)
{
    run_decisions(state, 3600s);
}

void BM_Check_server(benchmark::State& state)
{
    // Nothing stays cached: every decision is the server's.
    run_decisions(state, 0ms);
}

void BM_Reference_socketpair_ping_pong(benchmark::State& state)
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
    nx::bench::Latencies latencies(state);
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

BENCHMARK(BM_Check_cache_hit)->UseRealTime();
BENCHMARK(BM_Check_server)->UseRealTime();
BENCHMARK(BM_Reference_socketpair_ping_pong)->UseRealTime();

int run(int argc, char** argv)
{
    return nx::bench::run_registered(argc, argv, "1", [](const nx::bench::Ratio_reporter& reporter) {
        reporter.print_ratio("BM_Check_cache_hit", "BM_Reference_socketpair_ping_pong");
        reporter.print_ratio("BM_Check_server", "BM_Reference_socketpair_ping_pong");
    });
}

} // namespace

int main(int argc, char** argv)
{
    return nx::bench::quiet_main(argc, argv, "IAMB", "access-control bench", run);
}
