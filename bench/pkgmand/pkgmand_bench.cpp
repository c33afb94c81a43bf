// pkgmand's GetVersions and GetProgress round trips from a client process
// through the middleware (a real svcbrokerd, the daemon in a private mount
// namespace for its fixed paths), against a raw AF_UNIX stream ping-pong of
// the same request and reply sizes. Needs root (mount namespace); otherwise
// the daemon runs are skipped and only the references run.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../common/latency.h"
#include "../common/process.h"
#include "../common/run.h"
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

// svcbrokerd and pkgmand for the whole program, stopped at exit.
class Platform {
public:
    Platform() : dir("pkgmand_bench_")
    {
        const std::string root = dir.path();
        const std::string r = root.substr(1);
        const std::string fake = root + "/fake";
        for (const char* sub : {"/fake/etc/adaptive", "/fake/run/adaptive/ara_Com", "/data/a", "/data/b",
                                "/containers/a", "/containers/b"}) {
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
                       r + R"(/db", "sys_block_device_path": "sys", "partition_image_path": ")" + r +
                       R"(/images", "hv_status_poll_interval_in_millisec": 100, "hv_status_poll_max_count": 3,
                       "consistency_protected_paths": []})");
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

private:
    nx::bench::Work_dir dir;
    std::string registry;
    pid_t broker = -1;
    pid_t daemon = -1;
    std::unique_ptr<oz::com::runtime::Component_singleton> runtime;
    std::unique_ptr<Proxy> proxy;
    std::uint32_t session = 0;
};

Platform& platform()
{
    static Platform instance;
    return instance;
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

BENCHMARK(raw_progress_ping_pong)->Unit(benchmark::kMicrosecond);
BENCHMARK(raw_versions_ping_pong)->Unit(benchmark::kMicrosecond);
BENCHMARK(get_progress)->Unit(benchmark::kMicrosecond);
BENCHMARK(get_versions)->Unit(benchmark::kMicrosecond);

int run(int argc, char** argv)
{
    return nx::bench::run_registered(argc, argv, "0.5", [](const nx::bench::Ratio_reporter& reporter) {
        reporter.print_ratio("get_progress", "raw_progress_ping_pong");
        reporter.print_ratio("get_versions", "raw_versions_ping_pong");
    });
}

} // namespace

int main(int argc, char** argv)
{
    return nx::bench::quiet_main(argc, argv, "UCMB", "pkgmand benchmark", run);
}
