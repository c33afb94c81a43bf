#pragma once

// Per key: an optional rate filter, and a list of keys whose newest data
// still has to be mapped. While keys are listed a periodic refresh timer
// tells the owner (IDataFrequencyReducerTimer) to map them on its own
// worker; the owner takes the whole list (getAndClearRefreshList) and then
// clears the running flag, which disarms the timer unless keys were listed
// meanwhile. The next key listed arms it again.
//
// Locking: m_RefreshListMutex guards the list and the running flag. The
// timer's tick holds it while it calls the owner, so the owner only queues
// work there. Disarming never waits for a running tick (RefreshTimer), so
// the worker may disarm under the mutex while a tick waits for it, and a
// tick may disarm its own timer.

#include "sfw/mapping/DataLayer/IDataFrequencyReducerTimer.h"
#include "sfw/mapping/DataLayer/RefreshTimer.h"
#include "sfw/mapping/ZrbMsgStoreKey.h"

#include <Poco/Clock.h>
#include <Poco/Mutex.h>

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace Wexa {
namespace Mapping {
namespace DataLayer {

// Debug lines of the reducer; defined in the library so that this header
// stays free of the logging headers.
void logFrequencyReducerDebug(const char* text);

template <class Key>
class DataFrequencyReducerTemplate {
public:
  // Milliseconds between refreshes while keys are listed.
  static const long DefaultRefreshInterval = 100;

  class FrequencyReducer {
  public:
    explicit FrequencyReducer(Poco::Clock::ClockDiff clockDiff) : m_clockDiff(clockDiff) {}
    virtual ~FrequencyReducer() = default;

    // True when data may be mapped now: the interval has passed since the
    // last data let through (the first data always passes).
    bool doFilter()
    {
      if (!m_passed || m_clock.isElapsed(m_clockDiff)) {
        m_passed = true;
        m_clock.update();
        return true;
      }
      return false;
    }

  private:
    Poco::Clock::ClockDiff m_clockDiff;
    Poco::Clock m_clock;
    bool m_passed = false;
  };

  explicit DataFrequencyReducerTemplate(IDataFrequencyReducerTimer& timerCall,
                                        long refreshIntervalMs = DefaultRefreshInterval)
      : m_timerCall(timerCall), m_refreshInterval(refreshIntervalMs), m_refreshTimer([this] { asyncRefreshTimer(); })
  {
  }

  virtual ~DataFrequencyReducerTemplate()
  {
    // The tick reads the list and calls the owner: it has ended before
    // either goes.
    m_refreshTimer.shutdown();
  }

  DataFrequencyReducerTemplate(const DataFrequencyReducerTemplate&) = delete;
  DataFrequencyReducerTemplate& operator=(const DataFrequencyReducerTemplate&) = delete;

  // False when the key has a filter already (it is kept).
  bool addDataFilter(const Key& key, Poco::Clock::ClockDiff clockDiff)
  {
    Poco::FastMutex::ScopedLock lock(m_RefreshListMutex);
    return m_dataMap.emplace(key, std::make_unique<FrequencyReducer>(clockDiff)).second;
  }

  // True when data of the key that just arrived is to be mapped now; a key
  // without filter always is.
  bool filterData(const Key& key)
  {
    Poco::FastMutex::ScopedLock lock(m_RefreshListMutex);
    auto it = m_dataMap.find(key);
    return it == m_dataMap.end() || it->second->doFilter();
  }

  void addDataToRefreshList(const Key& key)
  {
    Poco::FastMutex::ScopedLock lock(m_RefreshListMutex);
    m_refreshList.insert(key);
    armLocked();
  }

  void removeDataFromRefreshList(const Key& key)
  {
    Poco::FastMutex::ScopedLock lock(m_RefreshListMutex);
    m_refreshList.erase(key);
  }

  void getAndClearRefreshList(std::set<Key>& out)
  {
    Poco::FastMutex::ScopedLock lock(m_RefreshListMutex);
    out.clear();
    out.swap(m_refreshList);
  }

  void setRefreshTimerRunningOrRefreshMessageEnqueued(bool running)
  {
    Poco::FastMutex::ScopedLock lock(m_RefreshListMutex);
    if (running) {
      armLocked();
      return;
    }
    // Keys listed after the refresh took the list (by the mapping itself, or
    // by another thread while it mapped) are due for the next tick: the
    // timer stays armed for them, or they would wait for the next key.
    if (m_isRefreshTimerRunningOrRefreshMessageEnqueuedFlag && m_refreshList.empty()) {
      disarmLocked();
    }
  }

  // Disarms whatever is listed: for an owner that stops, whose refreshes
  // would reach nobody. Data listed afterwards arms the timer again.
  void stopRefreshTimer()
  {
    Poco::FastMutex::ScopedLock lock(m_RefreshListMutex);
    if (m_isRefreshTimerRunningOrRefreshMessageEnqueuedFlag) {
      disarmLocked();
    }
  }
  bool isRefreshTimerRunningOrRefreshMessageEnqueued() const
  {
    Poco::FastMutex::ScopedLock lock(m_RefreshListMutex);
    return m_isRefreshTimerRunningOrRefreshMessageEnqueuedFlag;
  }

  // The timer's tick, on the timer's thread. A tick that was already due
  // when the timer was disarmed finds the flag clear and asks nothing: once
  // a disarm returns, the owner is not called again until the next arming.
  void asyncRefreshTimer()
  {
    logFrequencyReducerDebug("refresh timer elapsed");
    Poco::FastMutex::ScopedLock lock(m_RefreshListMutex);
    if (!m_isRefreshTimerRunningOrRefreshMessageEnqueuedFlag) {
      return;
    }
    if (!m_refreshList.empty()) {
      m_timerCall.processRefreshTimer();
    } else {
      disarmLocked();
    }
  }

private:
  void armLocked()
  {
    if (m_isRefreshTimerRunningOrRefreshMessageEnqueuedFlag) {
      return;
    }
    m_isRefreshTimerRunningOrRefreshMessageEnqueuedFlag = true;
    m_refreshTimer.start(std::chrono::milliseconds(m_refreshInterval));
  }

  void disarmLocked()
  {
    m_isRefreshTimerRunningOrRefreshMessageEnqueuedFlag = false;
    m_refreshTimer.stop();
    logFrequencyReducerDebug("refresh timer stopped");
  }

  IDataFrequencyReducerTimer& m_timerCall;
  long m_refreshInterval;
  std::map<Key, std::unique_ptr<FrequencyReducer>> m_dataMap;
  mutable Poco::FastMutex m_RefreshListMutex;
  std::set<Key> m_refreshList;
  bool m_isRefreshTimerRunningOrRefreshMessageEnqueuedFlag = false;
  RefreshTimer m_refreshTimer;  // last: its thread ends before the rest goes
};

typedef DataFrequencyReducerTemplate<ZrbMsgStoreKey> ZrbMessageFrequencyReducer;

}  // namespace DataLayer
}  // namespace Mapping
}  // namespace Wexa
