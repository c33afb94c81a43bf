// What one supervision cycle of healthd costs with 100 applications and
// 10,000 checkpoint frames queued (parse, handle, evaluate), against parsing
// the same frames with nlohmann-json alone; printed also as a share of the
// headroom the watchdog leaves the cycle (about 50 ms before a stall shows).
// And the watchdog refresh period against a bare absolute-sleep loop of the
// same interval.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../common/latency.h"
#include "ara/phm/ipc/checkpoint_reached_msg.h"
#include "ara/phm/phm_logger.h"
#include "builders.h"
#include "health_manager.h"
#include "watchdog.h"

namespace {

constexpr int applications = 100;
// Spread over 100 applications this gives 100 frames each, the number the manifest states as
// Expected_alive_indications. Keep the three values in step.
constexpr int frames = 10000;
constexpr double headroom_us = 50000.0;
// Set by healthd_cycle and read by main after the run. It stays 0 when that benchmark is filtered
// out, and main then prints no headroom line.
double cycle_p99_us = 0;

// Checkpoint 1 is the alive checkpoint and also both start and stop of the deadline supervision,
// so the same frames feed both. The rule refers to the application itself, and its action lists
// are empty, so evaluating it triggers no action.
std::string manifest(int index)
{
    const std::string id = "app" + std::to_string(index);
    return R"({"Application":{"Instance_id":")" + id +
           R"(","Expired_supervision_cycle_tolerance":2,"Health_channels":[{"Channel_id":1,"Modes":[0,1],"Mode_init_value":0}],)"
           R"("Supervision_entities":[{"Supervision_entity_id":1,"Alive_supervisions":[{"Expected_alive_indications":100,)"
           R"("Max_margin":100,"Min_margin":100,"Supervision_cycle":1,"Checkpoint_id":1}],"Deadline_supervisions":[)"
           R"({"Start_checkpoint_id":1,"Stop_checkpoint_id":1,"Deadline_max":1000000,"Deadline_min":0}]}],)"
           R"("Rules":[{"Evaluable_expression":{"Logical_operator":"or","Sub_expressions":[{"Expression_type":"Mode_condition",)"
           R"("Condition_type":"isStopped","Instance_id":")" +
           id + R"("}]},"False_action_list":{"Execution":"TRIGGERED-ON-CHANGE","Actions":[]},)"
           R"("True_action_list":{"Execution":"TRIGGERED-ON-CHANGE","Actions":[]}}]}})";
}

struct Rig {
    std::string dir;
    // The manager is built with this flag, which is declared first and so outlives it.
    std::atomic<bool> reset{false};
    std::unique_ptr<ara::phm::Health_manager> manager;
    std::vector<std::string> texts;

    Rig()
    {
        char pattern[] = "/tmp/healthd_bench_XXXXXX";
        dir = ::mkdtemp(pattern);
        std::filesystem::create_directories(dir + "/m");
        for (int i = 0; i < applications; ++i) {
            // The file is closed at the end of the statement, before the reader is given the
            // folder.
            std::ofstream(dir + "/m/" + std::to_string(i) + ".json") << manifest(i);
        }
        ara::phm::Directory_reader reader(dir + "/m");
        manager = std::make_unique<ara::phm::Health_manager>(
            reader,
            std::make_unique<ara::phm::ipc::Socket_handler>(std::make_unique<ara::phm::ipc::Socket_wrapper>(),
                                                            dir + "/s", true),
            reset, true, ara::phm::builder::build_application);
        // The frames are serialised here, outside the timed loops. The remainder spreads them in
        // turn: frames 0, 100 and 200 belong to app0, frame 101 to app1.
        for (int i = 0; i < frames; ++i) {
            texts.push_back(
                ara::phm::ipc::Checkpoint_reached_msg("app" + std::to_string(i % applications), 1, 1).serialize().dump());
        }
    }
    ~Rig()
    {
        // Members are destroyed only after this body, so the manager, whose socket path lies in
        // the folder, is released by hand before the folder goes.
        manager.reset();
        std::filesystem::remove_all(dir);
    }
};

// Built on first use and shared, so both benchmarks parse the very same texts.
Rig& rig()
{
    static Rig instance;
    return instance;
}

void healthd_cycle(benchmark::State& state)
{
    auto& r = rig();
    nx::bench::Latencies latencies(state);
    ara::phm::Message_queue received;
    ara::phm::Message_queue replies;
    for (auto _ : state) {
        const auto lap = latencies.lap();
        for (const auto& text : r.texts) {
            received.push_back(std::make_shared<ara::phm::Message_wrapper>(3, ara::phm::ipc::parse_ipc_message(text)));
        }
        // Handling comes before evaluation, so that the evaluation sees the checkpoints of this
        // cycle.
        r.manager->handle_messages(received, replies);
        r.manager->evaluate_applications();
    }
    latencies.report(state);
    if (state.counters.contains("p99_us")) {
        cycle_p99_us = state.counters["p99_us"];
    }
}
BENCHMARK(healthd_cycle)->Unit(benchmark::kMillisecond);

void nlohmann_parse(benchmark::State& state)
{
    auto& r = rig();
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        for (const auto& text : r.texts) {
            // Keeps the compiler from dropping a parse whose result nobody uses.
            benchmark::DoNotOptimize(nlohmann::json::parse(text));
        }
    }
    latencies.report(state);
}
BENCHMARK(nlohmann_parse)->Unit(benchmark::kMillisecond);

// Hands each refresh time to the benchmark loop.
class Timed_watchdog final : public ara::phm::watchdog::Watchdog_interface {
public:
    // Runs on the handler's thread while the benchmark thread waits; the mutex guards count.
    void refresh() override
    {
        std::lock_guard lock(mutex);
        ++count;
        changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t count = 0;
};

void watchdog_period(benchmark::State& state)
{
    auto device = std::make_unique<Timed_watchdog>();
    // The handler takes over the ownership, so this plain pointer is valid only as long as the
    // handler exists.
    auto* timed = device.get();
    ara::phm::watchdog::Watchdog_handler handler(std::move(device), 30, false);
    std::atomic<bool> reset{false};
    std::atomic<bool> heartbeat{true};
    std::atomic<bool> beating{true};
    // Sets the heartbeat every 5 ms, several times within one refresh interval of 30 ms, so that
    // the handler's loop keeps finding it set.
    std::thread beat([&] {
        while (beating) {
            heartbeat = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    std::thread loop([&] { handler.run(reset, heartbeat, 4); });
    nx::bench::Latencies latencies(state);
    std::unique_lock lock(timed->mutex);
    // Waiting for the first refresh makes the first lap start at a refresh, without the start-up
    // time.
    timed->changed.wait(lock, [&] { return timed->count > 0; });
    for (auto _ : state) {
        const auto lap = latencies.lap();
        const auto seen = timed->count;
        // The lock is held except inside wait, so no refresh can slip in between reading count and
        // waiting. Comparing with `seen` also sorts out spurious wake-ups: with seen = 7 it goes
        // on at 8.
        timed->changed.wait(lock, [&] { return timed->count > seen; });
    }
    // refresh needs this mutex. Keeping it during the join could block the handler's thread, and
    // the join would never return.
    lock.unlock();
    latencies.report(state);
    reset = true;
    beating = false;
    loop.join();
    beat.join();
}
BENCHMARK(watchdog_period)->Unit(benchmark::kMillisecond)->Iterations(100);

void sleep_until_period(benchmark::State& state)
{
    nx::bench::Latencies latencies(state);
    auto next = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const auto lap = latencies.lap();
        // The deadline advances from the previous deadline, not from the current time, so lateness
        // does not add up: after waking at 30.2 ms the next target is still 60 ms.
        next += std::chrono::milliseconds(30);
        std::this_thread::sleep_until(next);
    }
    latencies.report(state);
}
BENCHMARK(sleep_until_period)->Unit(benchmark::kMillisecond)->Iterations(100);

} // namespace

int main(int argc, char** argv)
{
    // Set up before any benchmark builds the manager; the kFatal level keeps lesser messages out
    // of the results.
    ara::phm::phm_logger().initialise_logger("bench", false, ara::phm::LogLevel::kFatal, ara::log::LogMode{1});
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    nx::bench::Ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratio("healthd_cycle", "nlohmann_parse");
    reporter.print_ratio("watchdog_period", "sleep_until_period");
    if (cycle_p99_us > 0) {
        // A p99 of 20000 us prints as 20.0 ms of 50 ms (40 %).
        std::printf("headroom healthd_cycle: p99 %.1f ms of %.0f ms (%.0f %%)\n", cycle_p99_us / 1000.0,
                    headroom_us / 1000.0, 100.0 * cycle_p99_us / headroom_us);
    }
    benchmark::Shutdown();
    return 0;
}
