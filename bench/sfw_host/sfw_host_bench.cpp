// The dispatcher's log path: a text handed to callLogMessage crosses to the
// log worker, which calls the host's log function. Timed per text: until
// the host function has it (delivered), and the caller's part alone (copy
// and queue). The reference is what a framework logger costs on the
// caller's thread: a Poco logger whose channel discards the message.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <thread>

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>
#include <Poco/NullChannel.h>

#include "OEMDispatcher.h"
#include "latency.h"

namespace {

constexpr const char* text = "Info: WebsocketConnectionManager::onReadable - frame of 128 bytes from [::1]:50312\n";

struct Host {
    std::atomic<uint64_t> delivered{0};
};

void host_log(const void* context, uint32_t, WeXa_LOG_Levels_t, const char*, ...)
{
    static_cast<Host*>(const_cast<void*>(context))->delivered.fetch_add(1, std::memory_order_release);
}

void wait_for(const Host& host, uint64_t count)
{
    while (host.delivered.load(std::memory_order_acquire) < count) {
        // The worker runs on another core; spinning keeps the wake-up out of
        // the figure as far as possible.
    }
}

void sfw_log_delivered(benchmark::State& state)
{
    Host host;
    OEMInterface::OEMDispatcher dispatcher;
    dispatcher.registerCallback(LOG_Message_Callback_ID, &host, reinterpret_cast<const void*>(&host_log));
    nx::bench::Latencies latencies(state);
    uint64_t sent = 0;
    for (auto _ : state) {
        const auto lap = latencies.lap();
        dispatcher.callLogMessage(WeXa_Log_Level_Info, text);
        wait_for(host, ++sent);
    }
    latencies.report(state);
}
BENCHMARK(sfw_log_delivered)->Unit(benchmark::kMicrosecond);

void sfw_log_caller(benchmark::State& state)
{
    Host host;
    OEMInterface::OEMDispatcher dispatcher;
    dispatcher.registerCallback(LOG_Message_Callback_ID, &host, reinterpret_cast<const void*>(&host_log));
    nx::bench::Latencies latencies(state);
    uint64_t sent = 0;
    for (auto _ : state) {
        {
            const auto lap = latencies.lap();
            dispatcher.callLogMessage(WeXa_Log_Level_Info, text);
        }
        // Not timed: the queue stays short, as in a process that logs less
        // than its host can write.
        state.PauseTiming();
        wait_for(host, ++sent);
        state.ResumeTiming();
    }
    latencies.report(state);
}
BENCHMARK(sfw_log_caller)->Unit(benchmark::kMicrosecond);

void poco_null_channel(benchmark::State& state)
{
    Poco::Logger& logger = Poco::Logger::get("sfw_host_bench");
    logger.setChannel(Poco::AutoPtr<Poco::NullChannel>(new Poco::NullChannel));
    logger.setLevel(Poco::Message::PRIO_INFORMATION);
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        logger.information(text);
    }
    latencies.report(state);
}
BENCHMARK(poco_null_channel)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    nx::bench::Ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratio("sfw_log_delivered", "poco_null_channel");
    reporter.print_ratio("sfw_log_caller", "poco_null_channel");
    benchmark::Shutdown();
    return 0;
}
