#pragma once

// A periodic timer with a thread of its own (never a shared pool, so a busy
// pool cannot hold back a refresh and a refresh cannot starve the pool).
// start() arms it, stop() disarms it; both may be called from the tick
// itself and from any other thread, and neither waits for a running tick,
// so a caller may hold a lock the tick takes. The timer can be started again
// after any stop. The destructor waits for a running tick and joins.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace Wexa {
namespace Mapping {
namespace DataLayer {

class RefreshTimer {
public:
  explicit RefreshTimer(std::function<void()> tick);
  ~RefreshTimer();
  RefreshTimer(const RefreshTimer&) = delete;
  RefreshTimer& operator=(const RefreshTimer&) = delete;

  // Arms the timer with this period (at least 1 ms): the first tick comes one
  // period from now. Arming an armed timer keeps its next tick.
  void start(std::chrono::milliseconds period);
  void stop();
  // Waits for the thread to end; afterwards start() does nothing.
  void shutdown();

private:
  void run();

  std::function<void()> m_tick;
  mutable std::mutex m_mutex;
  std::condition_variable m_wakeUp;
  std::chrono::milliseconds m_period{0};
  std::chrono::steady_clock::time_point m_next;
  bool m_armed = false;
  bool m_ending = false;
  std::thread m_thread;  // started on first start()
};

}  // namespace DataLayer
}  // namespace Mapping
}  // namespace Wexa
