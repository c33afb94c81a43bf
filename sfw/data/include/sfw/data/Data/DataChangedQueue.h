#ifndef SFW_DATA_DATA_DATACHANGEDQUEUE_H
#define SFW_DATA_DATA_DATACHANGEDQUEUE_H

// The one worker queue on which every element's DataChanged listeners run,
// in the order the changes were made. It is bounded: a notification that
// finds it full is refused, never thrown at the changing thread; its element
// keeps the changed keys and asks the queue to pay them (`owe`). A payment
// takes its place in the queue when it is asked, behind everything queued
// and ahead of everything posted later, outside the bound: so a listener
// learns of every change, merged with the element's later ones rather than
// never, and never after a change that was made later.
// A notification never runs after its element is gone: the element closes
// its gate in its destructor, which waits for a notification of its own that
// is running on another thread, and later ones see the gate closed.

#include "sfw/util/Message/MessageSync.h"

#include <Poco/Mutex.h>
#include <Poco/SharedPtr.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace Wexa {
namespace Data {

class DataChangedGate {
public:
    // Runs `deliver` unless the gate is closed; holds the gate meanwhile.
    void pass(const std::function<void()>& deliver);
    // After it returns no delivery runs or starts (except one on the calling
    // thread, which a delegate that destroys its own element would be).
    void close();

private:
    Poco::Mutex m_mutex;  // recursive: a delegate may destroy its element
    bool m_open = true;
    std::atomic<bool> m_closing{false};
};

using DataChangedGatePtr = Poco::SharedPtr<DataChangedGate>;

class DataChangedQueue {
public:
    static constexpr size_t DEFAULT_CAPACITY = 4096;

    // Null once the process has begun to end.
    static DataChangedQueue* instance();
    ~DataChangedQueue();

    enum class Posted { QUEUED, FULL, CLOSED };

    // Queues `deliver` unless the queue is full or closed. Logs nothing, so
    // that a caller may post under its own lock and warn after it.
    Posted post(const DataChangedGatePtr& gate, std::function<void()> deliver);
    // The warning for a refused notification of `what`.
    static void warnRefused(Posted posted, const std::string& what);
    // Runs `pay` through `gate` on the worker behind everything queued now
    // and ahead of everything posted from now on: the way an element sends
    // what a full queue refused. A payment message outside the bound takes
    // the debts that come while nothing was posted behind it, so there are
    // never more of them than notifications queued, plus one. Ask once per
    // element until it ran (the element merges its keys meanwhile).
    void owe(const DataChangedGatePtr& gate, std::function<void()> pay);
    void setCapacity(size_t capacity) { m_capacity = capacity; }
    size_t pending() const { return m_pending.load(); }

private:
    DataChangedQueue();
    class Message;
    class PayMessage;
    using Debt = std::pair<DataChangedGatePtr, std::function<void()>>;

    std::atomic<size_t> m_pending{0};
    std::atomic<size_t> m_capacity{DEFAULT_CAPACITY};
    // Counts the notifications posted; a payment takes new debts only while
    // it is the last message queued.
    std::atomic<uint64_t> m_posts{0};
    Poco::FastMutex m_owedMutex;   // nests the worker queue's locks only
    PayMessage* m_lastPay = nullptr;  // queued, not started (m_owedMutex)
    uint64_t m_lastPayPosts = 0;      // m_posts when it was queued (m_owedMutex)
    // Last, so that it goes first: its worker, which reads the members
    // above while it drains, has ended before they go.
    Util::MessageSync m_sync;
    static std::atomic<bool> s_ended;
};

}  // namespace Data
}  // namespace Wexa

#endif
