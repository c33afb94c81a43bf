// pkgmand's GetVersions and GetProgress round trips from a client process
// through the middleware (a real svcbrokerd, the daemon in a private mount
// namespace for its fixed paths), against a raw AF_UNIX stream ping-pong of
// the same request and reply sizes. Needs root (mount namespace); otherwise
// the daemon runs are skipped and only the references run.
//
// Then the same round trips while a commit holds the state machine: a signed
// package with a hypervisor partition is transferred and installed through
// the real installer, the system is switched to it, and its commit waits for
// the hypervisor simulator (hvsim), restarted to answer the finishing command
// only after NX_PKGMAND_COMMIT_HOLD_MS (default 10000). A run that outlasts
// the commit is reported as an error rather than measured against an idle
// daemon.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../common/latency.h"
#include "../common/process.h"
#include "../common/run.h"
#include "../common/signed_package.h"
#include "ara/ucm/PackageManagement.h"
#include "oz/com/runtime/component_singleton.h"

namespace {

using Proxy = ara::ucm::proxy::PackageManagementProxy;

// Framed call: 10-byte header and the payload; GetProgress sends a session
// id and answers one byte, GetVersions sends nothing and answers the one
// "None"/"None" record (length fields, two 4-byte texts, an empty vector).
constexpr std::size_t header = 10;
constexpr std::size_t progress_request = header + 4;
constexpr std::size_t progress_reply = header + 1;
constexpr std::size_t versions_request = header;
constexpr std::size_t versions_reply = header + 4 + 4 + 4 + 4 + 4 + 4;

void write_text(const std::string& path, const std::string& text)
{
    std::ofstream(path) << text;
}

std::string read_text(const std::string& path)
{
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::chrono::milliseconds commit_hold()
{
    const char* text = std::getenv("NX_PKGMAND_COMMIT_HOLD_MS");
    const long value = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
    return std::chrono::milliseconds(value > 0 ? value : 10000);
}

// The GetVersions reply of the records: their count, then per record two
// texts with their lengths and an empty vector.
std::size_t versions_reply_size(const std::vector<ara::ucm::SoftwareVersion>& records)
{
    std::size_t size = header + 4;
    for (const auto& record : records) {
        size += 4 + record.name.size() + 4 + record.version.size() + 4;
    }
    return size;
}

// One cluster with one hypervisor partition: its install waits for the
// simulator's answer to the update command, its commit for the answer to
// the finishing command.
nx::bench::ucm::Signed_package bench_package()
{
    using nx::bench::ucm::Bytes;
    const std::string manifest = R"({"cluster": {"cluster_name": "bench", "version": "1.0.0", "action": "install",
        "containers": [{"name": "hvp", "version": "1.0.0", "action": "install", "type": "partition",
        "image": "hvp.img"}], "dependencies": []}})";
    Bytes image(65536);
    for (std::size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<std::uint8_t>(i * 7 % 251);
    }
    return nx::bench::ucm::sign_package(nx::bench::ucm::gzip_of(nx::bench::ucm::ustar_of(
        {{"cluster_bench.json", Bytes(manifest.begin(), manifest.end())}, {"hvp.img", std::move(image)}})));
}

// svcbrokerd and pkgmand for the whole program, stopped at exit.
class Platform {
public:
    Platform() : dir("pkgmand_bench_")
    {
        const std::string root = dir.path();
        const std::string r = root.substr(1);
        const std::string fake = root + "/fake";
        for (const char* sub : {"/fake/etc/adaptive", "/fake/run/adaptive/ara_Com", "/data/a", "/data/b",
                                "/containers/a", "/containers/b", "/sys", "/hvdev"}) {
            std::filesystem::create_directories(root + sub);
        }
        std::filesystem::create_directory_symlink(root + "/data/a", root + "/data/primary");
        std::filesystem::create_directory_symlink(root + "/containers/a", root + "/containers/primary");
        write_text(fake + "/etc/adaptive/ara_UCM.json",
                   R"({"primary_data_symlink": ")" + r + R"(/data/primary", "primary_container_symlink": ")" + r +
                       R"(/containers/primary", "cluster_app_path": {"a": ")" + r + R"(/data/a", "b": ")" + r +
                       R"(/data/b"}, "container_paths": {"a": ")" + r + R"(/containers/a", "b": ")" + r +
                       R"(/containers/b"}, "config_paths": {}, "stage_paths": {"transferring": "transferring",
                       "transferred": "transferred", "installing": "installing", "installed": "installed",
                       "rolledback": "rolledback", "committed": "committed"}, "database_path": ")" +
                       r + R"(/db", "sys_block_device_path": ")" + r + R"(/sys", "partition_image_path": ")" + r +
                       R"(/images", "hv_status_poll_interval_in_millisec": 10, "hv_status_poll_max_count": 6000,
                       "consistency_protected_paths": []})");
        // The daemon reads its key at a fixed path and finds the partitions
        // once at its start: both must be there first.
        package = bench_package();
        write_text(fake + "/etc/adaptive/public.pem", package.public_key_pem);
        start_hvsim(std::chrono::milliseconds(0));
        registry = fake + "/run/adaptive/ara_Com/ara_com_sm";
        broker = nx::bench::spawn_quiet(
            {SVCBROKERD_BINARY, "-d", "-e", registry, "-g", root + "/gw_", "--log_mode", "console"}, {});
        if (broker < 0 || !nx::bench::wait_for_path(registry, std::chrono::seconds(30))) {
            return;
        }
        daemon = nx::bench::spawn_quiet({"/usr/bin/unshare", "-m", "sh", PRIVATE_ROOT_SCRIPT, fake, PKGMAND_BINARY},
                                        {});
        runtime = std::make_unique<oz::com::runtime::Component_singleton>(registry, false);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            const auto found = Proxy::find_service("ucm");
            if (!found.empty()) {
                proxy = std::make_unique<Proxy>(found.front());
                session = proxy->Start().get().id;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    ~Platform()
    {
        proxy.reset();
        if (hvsim) {
            hvsim->stop();
        }
        runtime.reset();
        for (const pid_t pid : {daemon, broker}) {
            if (pid > 0) {
                ::kill(pid, SIGTERM);
                ::waitpid(pid, nullptr, 0);
            }
        }
    }

    Proxy* ucm() const { return proxy.get(); }
    std::uint32_t session_id() const { return session; }
    const nx::bench::ucm::Signed_package& update_package() const { return package; }
    std::string journal() const { return read_text(dir.file("hvjournal")); }

    // The simulator anew on the same partitions (their contents start
    // empty), answering each command after `delay`. False when it does not
    // come up.
    bool start_hvsim(std::chrono::milliseconds delay)
    {
        if (hvsim) {
            hvsim->stop();
        }
        const std::string root = dir.path();
        hvsim = std::make_unique<nx::bench::Process>(std::vector<std::string>{
            HVSIM_BINARY, "--dev", root + "/hvdev", "--sys", root + "/sys", "--journal", root + "/hvjournal",
            "--devname-prefix", ".." + root + "/hvdev/", "--delay-ms", std::to_string(delay.count())});
        return hvsim->said("ready", std::chrono::seconds(30));
    }

    // The data and container links to the mirror, as the system does when it
    // starts what was installed.
    void activate_mirror() const
    {
        const std::string root = dir.path();
        for (const char* kind : {"/data", "/containers"}) {
            std::filesystem::remove(root + kind + "/primary");
            std::filesystem::create_directory_symlink(root + kind + "/b", root + kind + "/primary");
        }
    }

private:
    nx::bench::Work_dir dir;
    std::string registry;
    pid_t broker = -1;
    pid_t daemon = -1;
    std::unique_ptr<oz::com::runtime::Component_singleton> runtime;
    std::unique_ptr<Proxy> proxy;
    std::uint32_t session = 0;
    nx::bench::ucm::Signed_package package;
    std::unique_ptr<nx::bench::Process> hvsim;
};

Platform& platform()
{
    static Platform instance;
    return instance;
}

// The session's package transferred and installed, the system switched to
// it, and its commit sent: the commit then waits for the simulator while the
// round trips run. Made by the first run that needs it.
class Commit_hold {
public:
    Commit_hold()
    {
        try {
            prepare();
        } catch (const std::exception& error) {
            problem = std::string("the update before the commit failed: ") + error.what();
        }
    }

    // Empty while the commit still waits; else why the round trips now would
    // not be measured during a commit.
    std::string check() const
    {
        if (!problem.empty()) {
            return problem;
        }
        if (commit->wait_for(std::chrono::milliseconds(0)) == std::future_status::ready) {
            return "the commit ended before the run did: raise NX_PKGMAND_COMMIT_HOLD_MS";
        }
        return {};
    }

    ~Commit_hold()
    {
        if (watcher.joinable()) {
            watcher.join();
        }
    }
    Commit_hold(const Commit_hold&) = delete;
    Commit_hold& operator=(const Commit_hold&) = delete;

    // The commit's end: how long it took and whether it succeeded.
    void print_outcome()
    {
        if (!commit) {
            return;
        }
        watcher.join();
        std::string outcome = "succeeded";
        try {
            commit->get();
        } catch (const std::exception& error) {
            outcome = std::string("failed: ") + error.what();
        }
        std::printf("commit answered %lld ms after it reached the hypervisor and %s\n",
                    static_cast<long long>(answered_after.load().count()), outcome.c_str());
    }

    std::size_t versions_reply = 0;

private:
    void prepare()
    {
        auto* ucm = platform().ucm();
        if (ucm == nullptr) {
            problem = "pkgmand did not come up (a private mount namespace needs root)";
            return;
        }
        const std::uint32_t id = platform().session_id();
        const auto& bytes = platform().update_package().bytes;
        if (ucm->TransferStart(id, static_cast<std::uint32_t>(bytes.size())).get().result !=
            ara::ucm::TransferStartResult::kSuccess) {
            problem = "TransferStart refused";
            return;
        }
        std::uint32_t counter = 1;
        for (std::size_t offset = 0; offset < bytes.size(); offset += 65536) {
            const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(offset);
            const auto end = bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), offset + 65536));
            if (ucm->TransferData(id, std::vector<std::uint8_t>(begin, end), counter++).get().result !=
                ara::ucm::TransferDataResult::kSuccess) {
                problem = "TransferData refused";
                return;
            }
        }
        try {
            ucm->TransferExit(id).get();
            ucm->InstallUpdate(id).get();
        } catch (const std::exception& error) {
            problem = std::string("transfer or install failed: ") + error.what();
            return;
        }
        platform().activate_mirror();
        if (!platform().start_hvsim(commit_hold())) {
            problem = "hvsim did not come up again";
            return;
        }
        const std::size_t seen = platform().journal().size();
        started = std::chrono::steady_clock::now();
        commit.emplace(ucm->CommitUpdate(id));
        const auto deadline = started + std::chrono::seconds(30);
        while (platform().journal().find("finish_update", seen) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline ||
                commit->wait_for(std::chrono::milliseconds(0)) == std::future_status::ready) {
                problem = "the commit did not reach the hypervisor";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        started = std::chrono::steady_clock::now();
        watcher = std::thread([this] {
            commit->wait_for(commit_hold() + std::chrono::seconds(60));
            answered_after =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        });
    }

    std::string problem;
    std::chrono::steady_clock::time_point started;
    std::optional<nx::com::Future<void>> commit;
    // Notes when the commit answers, which may be long before the end.
    std::thread watcher;
    std::atomic<std::chrono::milliseconds> answered_after{};
};

std::unique_ptr<Commit_hold>& commit_hold_slot()
{
    static std::unique_ptr<Commit_hold> slot;
    return slot;
}

Commit_hold& commit_hold_state()
{
    auto& slot = commit_hold_slot();
    if (!slot) {
        slot = std::make_unique<Commit_hold>();
    }
    return *slot;
}

void raw_ping_pong(benchmark::State& state, std::size_t request, std::size_t reply)
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
        state.SkipWithError("no socket pair");
        return;
    }
    std::thread echo([fd = fds[1], request, reply] {
        std::vector<char> in(request);
        const std::vector<char> out(reply, 'r');
        for (;;) {
            std::size_t got = 0;
            while (got < request) {
                const auto n = ::read(fd, in.data() + got, request - got);
                if (n <= 0) {
                    return;
                }
                got += static_cast<std::size_t>(n);
            }
            if (::write(fd, out.data(), out.size()) != static_cast<ssize_t>(out.size())) {
                return;
            }
        }
    });
    const std::vector<char> out(request, 'q');
    std::vector<char> in(reply);
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        (void)::write(fds[0], out.data(), out.size());
        std::size_t got = 0;
        while (got < reply) {
            const auto n = ::read(fds[0], in.data() + got, reply - got);
            if (n <= 0) {
                break;
            }
            got += static_cast<std::size_t>(n);
        }
    }
    latencies.report(state);
    ::shutdown(fds[0], SHUT_RDWR);
    echo.join();
    ::close(fds[0]);
    ::close(fds[1]);
}

void raw_progress_ping_pong(benchmark::State& state)
{
    raw_ping_pong(state, progress_request, progress_reply);
}

void raw_versions_ping_pong(benchmark::State& state)
{
    raw_ping_pong(state, versions_request, versions_reply);
}

void get_progress(benchmark::State& state)
{
    auto* ucm = platform().ucm();
    if (ucm == nullptr) {
        state.SkipWithError("pkgmand did not come up (a private mount namespace needs root)");
        return;
    }
    const std::uint32_t id = platform().session_id();
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        benchmark::DoNotOptimize(ucm->GetProgress(id).get());
    }
    latencies.report(state);
}

void get_versions(benchmark::State& state)
{
    auto* ucm = platform().ucm();
    if (ucm == nullptr) {
        state.SkipWithError("pkgmand did not come up (a private mount namespace needs root)");
        return;
    }
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        benchmark::DoNotOptimize(ucm->GetVersions().get());
    }
    latencies.report(state);
}

void get_progress_during_commit(benchmark::State& state)
{
    auto& hold = commit_hold_state();
    if (const auto problem = hold.check(); !problem.empty()) {
        state.SkipWithError(problem.c_str());
        return;
    }
    auto* ucm = platform().ucm();
    const std::uint32_t id = platform().session_id();
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        benchmark::DoNotOptimize(ucm->GetProgress(id).get());
    }
    if (const auto problem = hold.check(); !problem.empty()) {
        state.SkipWithError(problem.c_str());
        return;
    }
    latencies.report(state);
}

void get_versions_during_commit(benchmark::State& state)
{
    auto& hold = commit_hold_state();
    if (const auto problem = hold.check(); !problem.empty()) {
        state.SkipWithError(problem.c_str());
        return;
    }
    auto* ucm = platform().ucm();
    hold.versions_reply = versions_reply_size(ucm->GetVersions().get().versions);
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        benchmark::DoNotOptimize(ucm->GetVersions().get());
    }
    if (const auto problem = hold.check(); !problem.empty()) {
        state.SkipWithError(problem.c_str());
        return;
    }
    latencies.report(state);
}

// The reference of the GetVersions reply seen during the commit (it lists
// what is installed by then).
void raw_versions_during_commit_ping_pong(benchmark::State& state)
{
    const auto& hold = commit_hold_slot();
    const std::size_t reply = hold ? hold->versions_reply : 0;
    raw_ping_pong(state, versions_request, reply != 0 ? reply : versions_reply);
}

// Wall-clock run time: the client's CPU time per round trip is a small part
// of it, and the runs during the commit must end while it still waits.
BENCHMARK(raw_progress_ping_pong)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(raw_versions_ping_pong)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(get_progress)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(get_versions)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(get_progress_during_commit)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(get_versions_during_commit)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(raw_versions_during_commit_ping_pong)->Unit(benchmark::kMicrosecond)->UseRealTime();

int run(int argc, char** argv)
{
    return nx::bench::run_registered(argc, argv, "0.5", [](const nx::bench::Ratio_reporter& reporter) {
        reporter.print_ratio("get_progress", "raw_progress_ping_pong");
        reporter.print_ratio("get_versions", "raw_versions_ping_pong");
        reporter.print_ratio("get_progress_during_commit", "raw_progress_ping_pong");
        reporter.print_ratio("get_versions_during_commit", "raw_versions_during_commit_ping_pong");
        if (const auto& hold = commit_hold_slot()) {
            hold->print_outcome();
        }
    });
}

} // namespace

int main(int argc, char** argv)
{
    return nx::bench::quiet_main(argc, argv, "UCMB", "pkgmand benchmark", run);
}
