// Round trip of one method call from a proxy to a skeleton in the same
// process, through the runtime in stub mode, with the skeleton running its
// calls in parallel (mode 1) or one at a time on a strand (mode 2). The
// reference is the same journey by hand: the caller posts to one asio thread,
// which posts the reply to a second one, which completes a std::promise the
// caller waits on. Reports p50/p99 latency and heap allocations per call.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include "ara/log/logging.h"
#include "nx/com/future.h"
#include "nx/com/recycling_allocator.h"
#include "oz/com/connector/service_finder.h"
#include "oz/com/cpp_binding/proxy/rport.h"
#include "oz/com/runtime/component_singleton.h"
#include "echo_skeleton.h"
#include "../common/latency.h"

namespace {

std::atomic<std::size_t> allocations{0};

} // namespace

// Every heap allocation of the binary, on every thread, passes here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc{};
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using namespace oz::com::cpp_binding::proxy::test::binding;
using oz::com::cpp_binding::Method_call_processing_mode;
using Clock = std::chrono::steady_clock;

// A thread that runs an io_context until it goes.
class Io_thread {
public:
    Io_thread() : m_work(asio::make_work_guard(m_io)), m_thread([this] { m_io.run(); }) {}
    ~Io_thread()
    {
        m_work.reset();
        m_io.stop();
        m_thread.join();
    }
    asio::io_context& io() { return m_io; }

private:
    asio::io_context m_io;
    asio::executor_work_guard<asio::io_context::executor_type> m_work;
    std::thread m_thread;
};

void asio_post_and_reply(benchmark::State& state)
{
    Io_thread service;
    Io_thread client;
    const std::vector<std::uint8_t> request{1, 2, 3, 4, 5, 6, 7, 8};
    nx::bench::Latencies latencies(state);
    const std::size_t before = allocations.load();
    for (auto _ : state) {
        const auto start = Clock::now();
        auto promise = std::make_shared<std::promise<std::vector<std::uint8_t>>>();
        auto reply = promise->get_future();
        asio::post(service.io(), [&client, &request, promise] {
            std::vector<std::uint8_t> echoed(request);
            asio::post(client.io(),
                       [promise, echoed = std::move(echoed)]() mutable { promise->set_value(std::move(echoed)); });
        });
        benchmark::DoNotOptimize(reply.get());
        latencies.add(Clock::now() - start);
    }
    latencies.report(state);
    state.counters["allocs/call"] =
        benchmark::Counter(static_cast<double>(allocations.load() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(asio_post_and_reply)->UseRealTime();

// The process's runtime with one echo skeleton in the given mode and a
// proxy's port on it.
class Stub_setup {
public:
    explicit Stub_setup(Method_call_processing_mode mode) : m_skeleton("1", mode)
    {
        m_skeleton.offer();
        for (int attempt = 0; attempt < 50 && !m_port; ++attempt) {
            auto found = oz::com::runtime::Component_singleton::get_service_finder()->find_service(service_id, "1");
            if (!found.empty()) {
                m_port = std::make_unique<oz::com::cpp_binding::proxy::Rport>(found.front(), description);
            }
        }
    }
    const oz::com::cpp_binding::proxy::Rport* port() const { return m_port.get(); }

private:
    Echo_skeleton m_skeleton;
    std::unique_ptr<oz::com::cpp_binding::proxy::Rport> m_port;
};

// One call as a generated proxy makes it: the reply completes the caller's
// future, which also keeps the call handle.
nx::com::Future<std::vector<std::uint8_t>> echo(const oz::com::cpp_binding::proxy::Rport& port,
                                                const std::vector<std::uint8_t>& request)
{
    auto promise = nx::com::make_recycled<nx::com::Promise<std::vector<std::uint8_t>>>();
    auto result = promise->get_future();
    auto handle =
        port.call_method(method_echo, payload_from(buffer_of(request)),
                         [promise](std::uint8_t code, nx::com::runtime::Serialized_payload reply) {
                             if (code == 0) {
                                 promise->set_value(std::vector<std::uint8_t>(reply.payload.begin, reply.payload.end));
                             } else {
                                 promise->set_exception(std::make_exception_ptr(std::runtime_error("call failed")));
                             }
                         });
    promise->set_cleanup([held = std::move(handle)] {});
    return result;
}

void comrt_call(benchmark::State& state, Method_call_processing_mode mode)
{
    oz::com::runtime::Component_singleton runtime(true, "");
    Stub_setup setup(mode);
    if (setup.port() == nullptr) {
        state.SkipWithError("the echo instance was not found");
        return;
    }
    const std::vector<std::uint8_t> request{1, 2, 3, 4, 5, 6, 7, 8};
    nx::bench::Latencies latencies(state);
    const std::size_t before = allocations.load();
    for (auto _ : state) {
        const auto start = Clock::now();
        auto reply = echo(*setup.port(), request);
        benchmark::DoNotOptimize(reply.get());
        latencies.add(Clock::now() - start);
    }
    latencies.report(state);
    state.counters["allocs/call"] =
        benchmark::Counter(static_cast<double>(allocations.load() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK_CAPTURE(comrt_call, mode1_parallel, Method_call_processing_mode::event)->UseRealTime();
BENCHMARK_CAPTURE(comrt_call, mode2_sequential, Method_call_processing_mode::event_single_thread)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // Only failures would be worth a line; none are expected.
    ara::log::InitLogging("BNCH", "call round trip benchmark", ara::log::LogLevel::kFatal,
                          static_cast<ara::log::LogMode>(0));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    nx::bench::Ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios_to("asio_post_and_reply");
    benchmark::Shutdown();
    return 0;
}
