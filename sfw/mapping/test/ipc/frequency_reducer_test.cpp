#include "sfw/mapping/DataLayer/DataFrequencyReducerTemplate.h"

#include "../../../util/test/log_capture_channel.h"

#include <nx/testing/wait.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace {

using Wexa::Mapping::ZrbMsgStoreKey;
using Wexa::Mapping::DataLayer::ZrbMessageFrequencyReducer;

// Stands for the mapping service's worker: a tick only counts (it must not
// call back into the reducer, whose mutex it runs under).
class CountingOwner : public Wexa::Mapping::DataLayer::IDataFrequencyReducerTimer {
public:
  void processRefreshTimer() override
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_ticks;
    m_changed.notify_all();
  }
  bool waitForTicks(int n, std::chrono::seconds bound = std::chrono::seconds(10))
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, bound, [&] { return m_ticks >= n; });
  }
  int ticks()
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ticks;
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_ticks = 0;
};

// The worker's side of one refresh: take the list, then clear the flag.
std::set<ZrbMsgStoreKey> refresh(ZrbMessageFrequencyReducer& reducer)
{
  std::set<ZrbMsgStoreKey> keys;
  reducer.getAndClearRefreshList(keys);
  reducer.setRefreshTimerRunningOrRefreshMessageEnqueued(false);
  return keys;
}

TEST(FrequencyReducer, TicksWithoutListedKeysOnlyLogOrDisarm)
{
  sfw_util_test::Framework_log_capture capture(Poco::Message::PRIO_DEBUG);
  CountingOwner owner;
  ZrbMessageFrequencyReducer reducer(owner, 60000);

  reducer.asyncRefreshTimer();  // flag clear
  EXPECT_EQ(capture.count("refresh timer elapsed"), 1u);
  EXPECT_EQ(capture.count("refresh timer stopped"), 0u);

  reducer.setRefreshTimerRunningOrRefreshMessageEnqueued(true);
  reducer.asyncRefreshTimer();  // flag set, list empty: disarms from the tick
  EXPECT_FALSE(reducer.isRefreshTimerRunningOrRefreshMessageEnqueued());
  EXPECT_EQ(capture.count("refresh timer stopped"), 1u);
  EXPECT_EQ(owner.ticks(), 0);

  reducer.setRefreshTimerRunningOrRefreshMessageEnqueued(false);  // already clear: nothing
  EXPECT_EQ(capture.count("refresh timer stopped"), 1u);
}

TEST(FrequencyReducer, EachTickAsksOnceAndTheRefreshTakesEveryKeyOnce)
{
  CountingOwner owner;
  ZrbMessageFrequencyReducer reducer(owner, 60000);
  reducer.addDataToRefreshList({3, 1});
  reducer.addDataToRefreshList({2, 7});
  reducer.addDataToRefreshList({3, 0});
  reducer.addDataToRefreshList({3, 1});
  reducer.asyncRefreshTimer();
  reducer.asyncRefreshTimer();
  EXPECT_EQ(owner.ticks(), 2);  // the list is left as it was
  const auto keys = refresh(reducer);
  EXPECT_EQ(keys, (std::set<ZrbMsgStoreKey>{{2, 7}, {3, 0}, {3, 1}}));
  EXPECT_TRUE(refresh(reducer).empty());  // the second queued refresh finds nothing
  reducer.asyncRefreshTimer();
  EXPECT_EQ(owner.ticks(), 2);
}

TEST(FrequencyReducer, TheTimerArmsAgainAfterEveryRefreshAndAfterStoppingItself)
{
  CountingOwner owner;
  ZrbMessageFrequencyReducer reducer(owner, 5);
  for (int cycle = 1; cycle <= 3; ++cycle) {
    reducer.addDataToRefreshList({1, static_cast<uint8_t>(cycle)});
    ASSERT_TRUE(owner.waitForTicks(cycle)) << cycle;
    EXPECT_EQ(refresh(reducer).size(), 1u);
    EXPECT_FALSE(reducer.isRefreshTimerRunningOrRefreshMessageEnqueued());
  }
  // Armed with nothing listed: its own tick disarms it, and it arms again.
  reducer.setRefreshTimerRunningOrRefreshMessageEnqueued(true);
  ASSERT_TRUE(nx::testing::eventually([&] { return !reducer.isRefreshTimerRunningOrRefreshMessageEnqueued(); },
                                      std::chrono::seconds(10)));
  reducer.addDataToRefreshList({9, 9});
  ASSERT_TRUE(owner.waitForTicks(4));
}

TEST(FrequencyReducer, DestructionEndsTheTicksBeforeTheListGoes)
{
  CountingOwner owner;
  {
    ZrbMessageFrequencyReducer reducer(owner, 1);
    reducer.addDataToRefreshList({1, 1});
    ASSERT_TRUE(owner.waitForTicks(3));
  }
  const int after = owner.ticks();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(owner.ticks(), after);
}

TEST(FrequencyReducer, RateFilterLetsTheFirstDataThroughThenHoldsForItsInterval)
{
  CountingOwner owner;
  ZrbMessageFrequencyReducer reducer(owner);
  EXPECT_TRUE(reducer.filterData({4, 4}));  // no filter: always
  EXPECT_TRUE(reducer.filterData({4, 4}));
  ASSERT_TRUE(reducer.addDataFilter({4, 4}, 3600LL * 1000 * 1000));
  EXPECT_FALSE(reducer.addDataFilter({4, 4}, 1));  // the first one stays
  EXPECT_TRUE(reducer.filterData({4, 4}));
  EXPECT_FALSE(reducer.filterData({4, 4}));
  ASSERT_TRUE(reducer.addDataFilter({5, 5}, 1000));
  EXPECT_TRUE(reducer.filterData({5, 5}));
  ASSERT_TRUE(nx::testing::eventually([&] { return reducer.filterData({5, 5}); }, std::chrono::seconds(10)));
}

}  // namespace
