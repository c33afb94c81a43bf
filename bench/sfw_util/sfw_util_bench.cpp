// libsfw_util against the plain forms it replaces:
// - one message from enqueue until the worker has run it, MessageSync
//   against a std::mutex + std::condition_variable queue with its own thread;
// - an uncontended recursive read lock and unlock, RecursiveRWLock against
//   std::shared_mutex;
// - one framework log line until it is handed to the host dispatcher's log
//   queue, against a Poco logger writing to a null channel.

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>
#include <Poco/NullChannel.h>

#include "OEMDispatcher.h"
#include "sfw/util/ApplicationServices.h"
#include "sfw/util/Logging.h"
#include "sfw/util/Message/MessageSync.h"
#include "sfw/util/Sync/RecursiveRWLock.h"

#include "../common/latency.h"
#include "../common/run.h"

namespace {

// The producer waits for each message before it sends the next, so every
// iteration measures one hand-over and one wake-up of the worker.
struct Done_flag {
    std::atomic<bool> done{false};
    void wait()
    {
        while (!done.load(std::memory_order_acquire)) {
        }
        done.store(false, std::memory_order_relaxed);
    }
};

class Flag_message : public Wexa::Util::DataMessageBase {
public:
    explicit Flag_message(Done_flag& flag) : m_flag(flag) {}
    void processData() override { m_flag.done.store(true, std::memory_order_release); }

private:
    Done_flag& m_flag;
};

void message_sync(benchmark::State& state)
{
    Wexa::Util::MessageSync sync;
    sync.start();
    Done_flag flag;
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        sync.enqueueDataMessage(new Flag_message(flag), Wexa::Util::MESSAGE_PRIO_NORMAL);
        flag.wait();
    }
    latencies.report(state);
}
BENCHMARK(message_sync)->UseRealTime();

// Reference: the smallest worker queue of the same shape.
class Condvar_queue {
public:
    Condvar_queue()
        : m_thread([this] {
              std::unique_lock<std::mutex> lock(m_mutex);
              for (;;) {
                  m_changed.wait(lock, [this] { return m_stop || !m_items.empty(); });
                  if (m_items.empty()) {
                      return;
                  }
                  auto item = std::move(m_items.front());
                  m_items.pop_front();
                  lock.unlock();
                  item();
                  lock.lock();
              }
          })
    {
    }
    ~Condvar_queue()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_one();
        m_thread.join();
    }
    void push(std::function<void()> item)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_items.push_back(std::move(item));
        }
        m_changed.notify_one();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_items;
    bool m_stop = false;
    std::thread m_thread;
};

void condvar_queue(benchmark::State& state)
{
    Condvar_queue queue;
    Done_flag flag;
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        queue.push([&flag] { flag.done.store(true, std::memory_order_release); });
        flag.wait();
    }
    latencies.report(state);
}
BENCHMARK(condvar_queue)->UseRealTime();

void recursive_read_lock(benchmark::State& state)
{
    Wexa::Util::RecursiveRWLock lock;
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        lock.readLock();
        lock.readUnlock();
    }
    latencies.report(state);
}
BENCHMARK(recursive_read_lock);

void shared_mutex_read(benchmark::State& state)
{
    std::shared_mutex lock;
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        lock.lock_shared();
        lock.unlock_shared();
    }
    latencies.report(state);
}
BENCHMARK(shared_mutex_read);

void framework_log_line(benchmark::State& state)
{
    // A published dispatcher without host log functions: the line is queued
    // for its log thread and delivered to nobody.
    Poco::SharedPtr<OEMInterface::OEMDispatcher> dispatcher(new OEMInterface::OEMDispatcher);
    ApplicationServices::registerService(dispatcher);
    Logging::Log::ConfigureLogging("bench");
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        if (Logging::Log::IsLogLevelActive(Poco::Message::PRIO_ERROR)) {
            Logging::LogStream(Logging::Log::Logger(), Poco::Message::PRIO_ERROR).addDefaultOutput(__FILE__, __LINE__)
                << "Error: " << "bench line " << 42 << std::endl;
        }
    }
    latencies.report(state);
    ApplicationServices::unregisterService<OEMInterface::OEMDispatcher>();
}
BENCHMARK(framework_log_line);

void poco_null_logger(benchmark::State& state)
{
    Poco::Logger& logger = Poco::Logger::get("sfw-util-bench-null");
    logger.setChannel(new Poco::NullChannel);
    logger.setLevel(Poco::Message::PRIO_INFORMATION);
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        if (logger.error()) {
            Poco::LogStream(logger, Poco::Message::PRIO_ERROR) << "Error: " << "bench line " << 42 << std::endl;
        }
    }
    latencies.report(state);
}
BENCHMARK(poco_null_logger);

int run(int argc, char** argv)
{
    return nx::bench::run_registered(argc, argv, "0.5", [](const nx::bench::Ratio_reporter& reporter) {
        reporter.print_ratio("message_sync", "condvar_queue");
        reporter.print_ratio("recursive_read_lock", "shared_mutex_read");
        reporter.print_ratio("framework_log_line", "poco_null_logger");
    });
}

}  // namespace

int main(int argc, char** argv)
{
    return nx::bench::quiet_main(argc, argv, "SFWB", "libsfw_util benchmark", &run);
}
