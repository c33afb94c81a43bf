#ifndef SFW_DATA_DATA_REFERENCEWATCH_H
#define SFW_DATA_DATA_REFERENCEWATCH_H

// How a reference listens to its target's Destroyed event. The delegate on
// the target holds a shared watch, not the reference: a reference that ends
// while its target ends on another thread closes the watch without holding
// its own mutex and waits only for a notification that has already entered,
// and the target's thread never calls into a gone reference.

#include "sfw/data/Data/XObjectReference.h"

#include <Poco/AbstractDelegate.h>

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

private:
    std::mutex m_mutex;
    std::condition_variable m_left;
    XObjectReference* m_owner;
    std::vector<std::thread::id> m_busy;
};

class ReferenceWatchDelegate : public Poco::AbstractDelegate<const XObject> {
public:
    explicit ReferenceWatchDelegate(const Poco::SharedPtr<ReferenceWatch>& watch) : m_watch(watch) {}

    bool notify(const void* sender, const XObject& dying) override;
    bool equals(const Poco::AbstractDelegate<const XObject>& other) const override;
    Poco::AbstractDelegate<const XObject>* clone() const override { return new ReferenceWatchDelegate(*this); }
    // Closing the watch is what stops the calls; removal needs nothing more.
    void disable() override {}

private:
    Poco::SharedPtr<ReferenceWatch> m_watch;
};

}  // namespace Data
}  // namespace Wexa

#endif
