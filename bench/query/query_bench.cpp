// A synchronous capability query, answered from the result cache or by a
// server on a UNIX socket, against the least such an exchange costs: one
// byte to another thread and back over a socketpair. The server answers
// every read with "allowed" at once, so the figures are the client's.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "engine.h"
#include "latency.h"
#include "run.h"

namespace {

class Instant_server {
public:
    Instant_server()
    {
        char folder[] = "/tmp/query_bench_XXXXXX";
        if (::mkdtemp(folder) == nullptr) {
            throw std::runtime_error("no temporary folder");
        }
        m_folder = folder;
        m_path = m_folder + "/capabilities";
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
        for (;;) {
            const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                return;
            }
            char buffer[1024];
            const char allowed = 1;
            while (::read(connection, buffer, sizeof buffer) > 0 && ::write(connection, &allowed, 1) == 1) {
            }
            ::close(connection);
        }
    }

    std::string m_folder;
    std::string m_path;
    int m_listener = -1;
    std::thread m_thread;
};

void run_queries(benchmark::State& state, int cache_size)
{
    using namespace capability_query_if;
    Instant_server server;
    CapabilityQueryImpl engine(std::make_shared<const CapabilityQueryProtocol>(), cache_size);
    auto connector = std::make_shared<mbrt_socket::UnixStreamClientConnector>(
        server.path(), [&engine] { engine.SocketClosed(); }, 10000, "Bench");
    connector->SetExpectedServerUid(::getuid());
    engine.Connect(connector);
    const QueryAction query{"zone", "tcp", "speed", "", "get"};
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        if (engine.IsActionPermitted(query) != ALLOWED) {
            state.SkipWithError("query not allowed");
            break;
        }
    }
    latencies.report(state);
}

void BM_Query_cache_hit(benchmark::State& state)
{
    run_queries(state, 100);
}

void BM_Query_server(benchmark::State& state)
{
    run_queries(state, 0); // nothing is kept: every query is a dialog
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

BENCHMARK(BM_Query_cache_hit)->UseRealTime();
BENCHMARK(BM_Query_server)->UseRealTime();
BENCHMARK(BM_Reference_socketpair_ping_pong)->UseRealTime();

int run(int argc, char** argv)
{
    return nx::bench::run_registered(argc, argv, "1", [](const nx::bench::Ratio_reporter& reporter) {
        reporter.print_ratio("BM_Query_cache_hit", "BM_Reference_socketpair_ping_pong");
        reporter.print_ratio("BM_Query_server", "BM_Reference_socketpair_ping_pong");
    });
}

} // namespace

int main(int argc, char** argv)
{
    return nx::bench::quiet_main(argc, argv, "QRYB", "query client bench", run);
}
