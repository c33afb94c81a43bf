/*
 * Calls a function periodically on a thread that the first start() creates and later starts reuse.
 * The methods change state under the mutex and notify run(), which re-checks it; after shutdown()
 * a start has no effect.
 */
#include "sfw/mapping/DataLayer/RefreshTimer.h"

#include <utility>

namespace Wexa {
namespace Mapping {
namespace DataLayer {

RefreshTimer::RefreshTimer(std::function<void()> tick) : m_tick(std::move(tick)) {}

RefreshTimer::~RefreshTimer() { shutdown(); }

void RefreshTimer::start(std::chrono::milliseconds period)
{
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_ending || m_armed) {
    return;
  }
  // At least 1 ms, so a period of 0 or less cannot make the loop spin.
  m_period = period < std::chrono::milliseconds(1) ? std::chrono::milliseconds(1) : period;
  m_next = std::chrono::steady_clock::now() + m_period;
  m_armed = true;
  if (!m_thread.joinable()) {
    m_thread = std::thread([this] { run(); });
  }
  m_wakeUp.notify_all();
}

void RefreshTimer::stop()
{
  std::lock_guard<std::mutex> lock(m_mutex);
  m_armed = false;
  m_wakeUp.notify_all();
}

void RefreshTimer::shutdown()
{
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ending = true;
    m_armed = false;
    m_wakeUp.notify_all();
    thread = std::move(m_thread);
  }
  if (thread.joinable()) {
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();  // ended from its own tick: the loop sees m_ending
    } else {
      thread.join();
    }
  }
}

void RefreshTimer::run()
{
  std::unique_lock<std::mutex> lock(m_mutex);
  while (!m_ending) {
    if (!m_armed) {
      // Idle until armed or shut down: both notify under the mutex.
      m_wakeUp.wait(lock, [this] { return m_ending || m_armed; });
      continue;
    }
    const auto due = m_next;
    // True means stopped, ended or rearmed with another deadline; false means the deadline passed
    // and a tick is due.
    if (m_wakeUp.wait_until(lock, due, [this, due] { return m_ending || !m_armed || m_next != due; })) {
      continue;
    }
    m_next = due + m_period;
    const auto now = std::chrono::steady_clock::now();
    // With a 100 ms period, due 1000 and now 1350, the next tick moves from 1100 to 1450.
    if (m_next < now) {
      m_next = now + m_period;  // behind after a long tick: no catch-up burst
    }
    // Unlocked so that the tick itself can call start(), stop() or shutdown() without deadlocking.
    lock.unlock();
    m_tick();
    lock.lock();
  }
}

}  // namespace DataLayer
}  // namespace Mapping
}  // namespace Wexa
