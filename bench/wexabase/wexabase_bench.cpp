// Two pairs, each with its reference in this binary:
// - lateness of a one-shot task 2 ms out on the executor (one worker)
//   against a thread that sleeps until the same due time itself;
// - a transaction commit that changes one text property of an object and
//   fires its post-update callback, against setting the same text in a
//   plain object graph and calling the same callback.

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "ara/rest/ogm/field.h"
#include "ara/rest/ogm/get.h"
#include "ara/rest/ogm/object.h"
#include "ara/rest/ogm/scalars.h"
#include "latency.h"
#include "run.h"
#include "wexa/base_xobject.h"
#include "wexa/scheduled_task_executor.h"
#include "wexa/transaction.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr auto kDelay = 2ms;

// Records how late the task ran, not how long the iteration took: a task due at 2.00 ms that runs
// at 2.06 ms adds 60 microseconds. That is why it calls add with a difference instead of opening a
// lap.
void BM_Executor_lateness(benchmark::State& state)
{
    wexa::ScheduledTaskExecutor<void> executor(64, 1);
    executor.Start();
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        Clock::time_point ran;
        // Taken before Schedule, so the time spent handing the task over counts as lateness too.
        const auto due = Clock::now() + kDelay;
        auto future = executor.Schedule(std::function<void()>([&ran] { ran = Clock::now(); }), kDelay);
        // The task writes to ran, a local of this iteration, through a reference. Waiting here
        // keeps ran alive until the write is done and makes it visible to the subtraction.
        future.get();
        latencies.add(ran - due);
    }
    latencies.report(state);
    executor.Stop();
}

void BM_Reference_sleep_until(benchmark::State& state)
{
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto due = Clock::now() + kDelay;
        Clock::time_point ran;
        // The thread starts after due is fixed, so its start-up comes out of the 2 ms and shows as
        // lateness only if it takes longer than that. join plays the part that get plays for the
        // executor.
        std::thread sleeper([&] {
            std::this_thread::sleep_until(due);
            ran = Clock::now();
        });
        sleeper.join();
        latencies.add(ran - due);
    }
    latencies.report(state);
}

void BM_Commit_with_callbacks(benchmark::State& state)
{
    auto object = std::make_shared<wexa::BaseXObject>(ara::rest::Uuid(), ara::rest::Uri::Builder("/bench").ToUri(),
                                                      "bench");
    // The field must exist before the loop sets it by name.
    object->AddField<ara::rest::ogm::String>("state");
    std::atomic<long> updates{0};
    object->SetPostUpdateCallback([&updates](std::shared_ptr<wexa::BaseXObject>) { ++updates; });
    long n = 0;
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        // The lap covers beginning the transaction, setting the text and committing, with the
        // callback included as far as it runs inside Commit.
        const auto lap = latencies.lap();
        const auto transaction = object->BeginTransaction(false);
        // The text alternates, on for n = 1 and off for n = 2, so no commit writes the text the
        // one before it wrote.
        object->SetStringValue("state", (++n % 2) != 0 ? "on" : "off", false);
        benchmark::DoNotOptimize(transaction->Commit());
    }
    latencies.report(state);
    // n counts commits and updates counts callbacks: 500 commits need exactly 500 calls by the
    // time the loop ends, or the result is marked as an error.
    if (updates.load() != n) {
        state.SkipWithError("a commit lost its callback");
    }
}

void BM_Reference_ogm_update(benchmark::State& state)
{
    auto object = ara::rest::MakePointer<ara::rest::ogm::Object>(ara::rest::GetDefaultAllocator());
    // Only state is written later; it is the last of four fields, so the lookup by name has others
    // beside it.
    for (const char* name : {"id", "name", "uri", "state"}) {
        object->Append(ara::rest::MakePointer<ara::rest::ogm::Field>(
            ara::rest::GetDefaultAllocator(), name,
            ara::rest::Pointer<ara::rest::ogm::Value>(
                ara::rest::MakePointer<ara::rest::ogm::String>(ara::rest::GetDefaultAllocator(), std::string()))));
    }
    std::atomic<long> updates{0};
    // Going through std::function gives this side an indirect call as well.
    const std::function<void()> callback = [&updates] { ++updates; };
    long n = 0;
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        auto& value = ara::rest::ogm::Get<ara::rest::ogm::String>(*object, "state");
        // The callback runs only when Set returns true, and the alternating text matches the one
        // in the commit benchmark.
        if (ara::rest::ogm::Set(value, std::string((++n % 2) != 0 ? "on" : "off"))) {
            callback();
        }
    }
    latencies.report(state);
}

// In the lateness pair the measuring thread mostly waits and uses little CPU time. Wall time
// therefore decides the number of iterations, where CPU time would ask for far too many.
BENCHMARK(BM_Executor_lateness)->UseRealTime();
BENCHMARK(BM_Reference_sleep_until)->UseRealTime();
BENCHMARK(BM_Commit_with_callbacks)->UseRealTime();
BENCHMARK(BM_Reference_ogm_update)->UseRealTime();

int run(int argc, char** argv)
{
    return nx::bench::run_registered(argc, argv, "1", [](const nx::bench::Ratio_reporter& reporter) {
        reporter.print_ratio("BM_Executor_lateness", "BM_Reference_sleep_until");
        reporter.print_ratio("BM_Commit_with_callbacks", "BM_Reference_ogm_update");
    });
}

} // namespace

int main(int argc, char** argv)
{
    return nx::bench::quiet_main(argc, argv, "WXBB", "web-service base bench", run);
}
