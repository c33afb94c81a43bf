#ifndef SFW_DATA_DATA_DATACHANGEDQUEUE_H
#define SFW_DATA_DATA_DATACHANGEDQUEUE_H

// The one worker queue on which every element's DataChanged listeners run,
// in the order the changes were made. It is bounded: a notification that
// finds it full is logged and refused, never thrown at the changing thread;
// its element keeps the changed keys and sends them with its next
// notification, or through `owe` once the queue has room again, so a
// listener learns of every change, late and merged rather than never.
// A notification never runs after its element is gone: the element closes
// its gate in its destructor, which waits for a notification of its own that
// is running on another thread, and later ones see the gate closed.

#include "sfw/util/Message/MessageSync.h"

#include <Poco/Mutex.h>
#include <Poco/SharedPtr.h>

#include <atomic>
#include <cstddef>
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

    // False (after a warning naming `what`) when the queue is full or closed.
    bool post(const DataChangedGatePtr& gate, std::function<void()> deliver, const std::string& what);
    // Runs `pay` through `gate` on the worker after everything queued now:
    // the way an element sends what a full queue refused. Ask once per
    // element until it ran (the element counts; each asks for its own).
    void owe(const DataChangedGatePtr& gate, std::function<void()> pay);
    void setCapacity(size_t capacity) { m_capacity = capacity; }
    size_t pending() const { return m_pending.load(); }

private:
    DataChangedQueue();
    class Message;
    class PayMessage;
    void payOwed();

    Util::MessageSync m_sync;
    std::atomic<size_t> m_pending{0};
    std::atomic<size_t> m_capacity{DEFAULT_CAPACITY};
    Poco::FastMutex m_owedMutex;
    std::vector<std::pair<DataChangedGatePtr, std::function<void()>>> m_owed;
    std::atomic<bool> m_hasOwed{false};
    std::atomic<bool> m_payQueued{false};
    static std::atomic<bool> s_ended;
};

}  // namespace Data
}  // namespace Wexa

#endif
