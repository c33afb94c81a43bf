#ifndef SFW_DATA_DATA_REFERENCEWATCH_H
#define SFW_DATA_DATA_REFERENCEWATCH_H

// How a reference learns of its target's end. The target keeps a shared
// watch, not the reference (XObject::addReferenceWatch): a reference that
// ends while its target ends on another thread closes the watch without
// holding its own mutex and waits only for a notification that has already
// entered, and the target's thread never calls into a gone reference.

#include "sfw/data/Data/XObjectReference.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace Wexa {
namespace Data {

class ReferenceWatch {
public:
    explicit ReferenceWatch(XObjectReference* owner) : m_owner(owner) {}

    // The owner, now counted as busy on this thread, or null once closed.
    XObjectReference* enter();
    void leave();
    // After it returns no notification reaches the owner, except one that
    // runs on the calling thread.
    void close();
    // The target's end, on the thread that ends it: tells the owner unless
    // the watch is closed.
    void targetEnds(const XObject& dying);

private:
    std::mutex m_mutex;
    std::condition_variable m_left;
    XObjectReference* m_owner;
    std::vector<std::thread::id> m_busy;
};

}  // namespace Data
}  // namespace Wexa

#endif
