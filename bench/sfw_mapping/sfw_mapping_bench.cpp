// libsfw_mapping's IPC link against the plain forms it stands for:
// - receive_to_handler: one 12-byte IPC message from recvIPCMessage until
//   its handler has run on the mapping worker, against a ping-pong of two
//   threads over a std::mutex + std::condition_variable with a 12-byte copy;
// - coalesced_10khz: frames of one ZRB key sent every 100 us; each
//   iteration times the newest frame from its send until the handler has
//   mapped it (a mapping run costs 250 us), with the key reducible (a burst costs one mapping run)
//   against every_frame_10khz, where each frame is mapped.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "link_without_database.h"

#include "../common/latency.h"
#include "../common/run.h"

namespace {

class BenchLink : public sfw_mapping_test::QuietLink {
public:
  BenchLink(bool reducible, std::chrono::microseconds mappingCost)
      : m_reducible(reducible), m_mappingCost(mappingCost)
  {
    try {
      notifyStartup();  // no host here: the worker runs all the same
    } catch (...) {
    }
  }
  ~BenchLink() override { notifyShutDown(); }

  std::atomic<uint32_t> lastHandle{0xFFFFFFFF};
  std::atomic<uint64_t> runs{0};

protected:
  void handleMessageZRBIndicationReceived(uint16_t handle, const MsgParamZRBInd_t&, const uint8_t*, uint32_t) override
  {
    runs.fetch_add(1, std::memory_order_relaxed);
    const auto end = std::chrono::steady_clock::now() + m_mappingCost;
    while (std::chrono::steady_clock::now() < end) {
    }
    lastHandle.store(handle, std::memory_order_release);
  }
  bool isReducibleZrbMessageAsync(uint32_t, const uint8_t* m, Wexa::Mapping::ZrbMsgStoreKey& key) override
  {
    if (!m_reducible || m[0] != Trivan_Message_ZRB_Indication) {
      return false;
    }
    key = {m[4], m[5]};
    return true;
  }
  uint32_t getOwnIPCAddress() override { return 1; }

private:
  bool m_reducible;
  std::chrono::microseconds m_mappingCost;
};

std::vector<uint8_t> indication(uint16_t handle)
{
  std::vector<uint8_t> bytes(14, 0);
  bytes[0] = Trivan_Message_ZRB_Indication;
  std::memcpy(bytes.data() + 2, &handle, 2);
  bytes[4] = 0x30;
  bytes[5] = 7;
  return bytes;
}

void waitForHandle(BenchLink& link, uint16_t handle)
{
  while (link.lastHandle.load(std::memory_order_acquire) != handle) {
  }
}

void receive_to_handler(benchmark::State& state)
{
  BenchLink link(false, std::chrono::microseconds(0));
  nx::bench::Latencies latencies(state);
  uint16_t handle = 0;
  std::vector<uint8_t> message = indication(0);
  message.resize(12);
  for (auto _ : state) {
    ++handle;
    std::memcpy(message.data() + 2, &handle, 2);
    const auto lap = latencies.lap();
    link.recvIPCMessage(12, message.data());
    waitForHandle(link, handle);
  }
  latencies.report(state);
}
BENCHMARK(receive_to_handler)->UseRealTime();

// Reference: a worker thread woken through a mutex and condition variable,
// which copies the 12 bytes out and answers through an atomic.
void condvar_pingpong(benchmark::State& state)
{
  std::mutex mutex;
  std::condition_variable changed;
  uint8_t slot[12] = {};
  bool full = false;
  bool stop = false;
  std::atomic<uint32_t> seen{0};
  std::thread worker([&] {
    uint8_t copy[12];
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return full || stop; });
      if (stop) {
        return;
      }
      std::memcpy(copy, slot, sizeof(copy));
      full = false;
      uint16_t handle = 0;
      std::memcpy(&handle, copy + 2, 2);
      seen.store(handle, std::memory_order_release);
    }
  });
  nx::bench::Latencies latencies(state);
  uint16_t handle = 0;
  uint8_t message[12] = {};
  for (auto _ : state) {
    ++handle;
    std::memcpy(message + 2, &handle, 2);
    const auto lap = latencies.lap();
    {
      std::lock_guard<std::mutex> lock(mutex);
      std::memcpy(slot, message, sizeof(slot));
      full = true;
    }
    changed.notify_one();
    while (seen.load(std::memory_order_acquire) != handle) {
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    stop = true;
  }
  changed.notify_one();
  worker.join();
  latencies.report(state);
}
BENCHMARK(condvar_pingpong)->UseRealTime();

// A mapping run of 250 us, longer than the 100 us between frames: mapped
// one by one the frames pile up behind each other.
constexpr std::chrono::microseconds kMappingCost(250);

// Ten frames of one key 100 us apart per iteration; the lap runs from the
// tenth frame's send until the handler has mapped it.
void sendAt10kHz(benchmark::State& state, bool reducible)
{
  BenchLink link(reducible, kMappingCost);
  nx::bench::Latencies latencies(state);
  uint16_t handle = 0;
  uint64_t frames = 0;
  for (auto _ : state) {
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < 9; ++i) {
      std::vector<uint8_t> message = indication(++handle);
      link.recvIPCMessage(static_cast<uint32_t>(message.size()), message.data());
      next += std::chrono::microseconds(100);
      while (std::chrono::steady_clock::now() < next) {
      }
    }
    std::vector<uint8_t> last = indication(++handle);
    frames += 10;
    const auto lap = latencies.lap();
    link.recvIPCMessage(static_cast<uint32_t>(last.size()), last.data());
    waitForHandle(link, handle);
  }
  latencies.report(state);
  state.counters["runs_per_frame"] =
      frames == 0 ? 0.0 : static_cast<double>(link.runs.load()) / static_cast<double>(frames);
}

void coalesced_10khz(benchmark::State& state) { sendAt10kHz(state, true); }
BENCHMARK(coalesced_10khz)->UseRealTime();

void every_frame_10khz(benchmark::State& state) { sendAt10kHz(state, false); }
BENCHMARK(every_frame_10khz)->UseRealTime();

int run(int argc, char** argv)
{
  return nx::bench::run_registered(argc, argv, "0.5", [](const nx::bench::Ratio_reporter& reporter) {
    reporter.print_ratio("receive_to_handler", "condvar_pingpong");
    reporter.print_ratio("coalesced_10khz", "every_frame_10khz");
  });
}

}  // namespace

int main(int argc, char** argv)
{
  return nx::bench::quiet_main(argc, argv, "SFWM", "libsfw_mapping benchmark", &run);
}
