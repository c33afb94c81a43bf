// CheckpointReached needs a health manager at the fixed socket path: the
// program moves into a mount namespace of its own with a tmpfs over the run
// folder (root only) and serves the socket from a reader thread; without one
// that benchmark is skipped. Both send benchmarks have a reader draining the
// other end, so they compare the client's cost per checkpoint only.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "ara/phm/ipc/checkpoint_reached_msg.h"
#include "ara/phm/ipc/socket_handler.h"
#include "ara/phm/ipc/status_query_msg.h"
#include "ara/phm/ipc/socket_paths.h"
#include "ara/phm/phm_client.h"
#include "ara/phm/supervision_entity.h"
#include "../common/latency.h"

namespace {

// Set once by main before the benchmarks run; checkpoint_reached is skipped while it is false.
bool private_run_folder = false;

bool enter_private_run_folder()
{
    // Unsharing alone is not enough where the root mount is shared, as mounts would still
    // propagate. Making the whole tree private keeps the tmpfs below from covering the host's run
    // folder.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return false;
    }
    // A mount point has to exist, so the wider /var/run is covered only when the narrower folder
    // is missing. The new tmpfs is empty, hence the directory creation after it.
    const char* target = std::filesystem::exists("/var/run/adaptive") ? "/var/run/adaptive" : "/var/run/";
    if (::mount("tmpfs", target, "tmpfs", 0, "mode=0755") != 0) {
        return false;
    }
    std::filesystem::create_directories(ara::phm::ipc::socket_directory);
    return true;
}

// Reads and drops everything until told to stop.
class Drain {
public:
    // Borrows the descriptor: the caller keeps it open until the destructor has returned and
    // closes it afterwards.
    explicit Drain(int descriptor)
        : m_thread([this, descriptor] {
              char buffer[65536];
              while (!m_stop && ::recv(descriptor, buffer, sizeof(buffer), 0) > 0) {}
          })
    {}
    // The flag alone cannot wake a thread blocked in recv. Callers therefore shut the socket down
    // before the Drain leaves scope, which makes recv return 0.
    ~Drain()
    {
        m_stop = true;
        m_thread.join();
    }

private:
    // Must stay declared before m_thread: members are initialised in this order, and the thread
    // reads the flag as soon as it starts.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Puts an 8-byte length in host byte order before the text. The length counts the text only, so
// 100 characters make a 108-byte frame.
std::string frame_of(const std::string& text)
{
    std::string frame(8, '\0');
    const std::uint64_t length = text.size();
    std::memcpy(frame.data(), &length, 8);
    return frame + text;
}

void raw_send_of_a_checkpoint_frame(benchmark::State& state)
{
    int pair[2];
    ::socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
    // Built once outside the loop, so the reference times the send alone and no serializing.
    const std::string frame = frame_of(ara::phm::ipc::Checkpoint_reached_msg("bench_app", 3, 5).serialize().dump());
    {
        Drain drain(pair[1]);
        nx::bench::Latencies latencies(state);
        for (auto _ : state) {
            const auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(::send(pair[0], frame.data(), frame.size(), MSG_NOSIGNAL));
            latencies.add(std::chrono::steady_clock::now() - start);
        }
        latencies.report(state);
        ::shutdown(pair[0], SHUT_RDWR);
    }
    ::close(pair[0]);
    ::close(pair[1]);
}
BENCHMARK(raw_send_of_a_checkpoint_frame);

void checkpoint_reached(benchmark::State& state)
{
    if (!private_run_folder) {
        state.SkipWithError("no private mount namespace (needs root)");
        return;
    }
    ara::phm::ipc::Socket_handler server(std::make_unique<ara::phm::ipc::Socket_wrapper>(),
                                         ara::phm::ipc::socket_directory + ara::phm::ipc::health_socket_name, true);
    ara::phm::Phm_client client("bench_app");
    ara::phm::SupervisionEntity entity(client);
    // This first report and the accept after it stay outside the timed loop, so the samples start
    // on an established connection.
    entity.CheckpointReached(5, 3);
    const int accepted = server.accept(1000000);
    {
        // The drain reads the accepted descriptor as a blocking stream.
        int off = 0;
        std::unique_ptr<ara::phm::ipc::Socket_wrapper> wrapper = std::make_unique<ara::phm::ipc::Socket_wrapper>();
        // On a non-blocking descriptor recv would return -1 whenever nothing was waiting. That
        // would end the drain at once and leave the messages to fill the socket buffer.
        wrapper->fcntl(accepted, O_NONBLOCK, &off);
        Drain drain(accepted);
        nx::bench::Latencies latencies(state);
        for (auto _ : state) {
            const auto start = std::chrono::steady_clock::now();
            entity.CheckpointReached(5, 3);
            latencies.add(std::chrono::steady_clock::now() - start);
        }
        latencies.report(state);
        ::shutdown(accepted, SHUT_RDWR);
    }
    ::close(accepted);
}
BENCHMARK(checkpoint_reached);

// Both parse benchmarks read this same text, so their ratio shows what the message layer adds to
// plain JSON parsing.
const std::string query_text = ara::phm::ipc::Supervision_status_query_msg("bench_app", 1000, 1, "other_app", 5,
                                                                           ara::phm::SupervisionStatus::kOk, true)
                                   .serialize()
                                   .dump();

void bare_json_parse(benchmark::State& state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(nlohmann::json::parse(query_text));
    }
}
BENCHMARK(bare_json_parse);

void parse_ipc_message(benchmark::State& state)
{
    for (auto _ : state) {
        // The qualified name is needed, as the benchmark function itself has the same name.
        benchmark::DoNotOptimize(ara::phm::ipc::parse_ipc_message(query_text));
    }
}
BENCHMARK(parse_ipc_message);

} // namespace

int main(int argc, char** argv)
{
    // Before any thread exists: a mount namespace is per process.
    private_run_folder = enter_private_run_folder();
    // Removes the flags the library knows from argv; whatever is left is reported as unrecognized
    // and ends the program with 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    nx::bench::Ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The names must match the registered function names, and the ratios can be printed only after
    // the run has filled the reporter.
    reporter.print_ratio("checkpoint_reached", "raw_send_of_a_checkpoint_frame");
    reporter.print_ratio("parse_ipc_message", "bare_json_parse");
    benchmark::Shutdown();
    return 0;
}
