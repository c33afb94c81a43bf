#ifndef SFW_ARRAYPROTO_ASGARRAYLISTINTERFACE_H
#define SFW_ARRAYPROTO_ASGARRAYLISTINTERFACE_H

// What the owner of a display-side list creates and talks to: the list logic
// with every operation guarded (an exception of the logic is logged with the
// list's ids and swallowed, so that one malformed message never unwinds into
// the caller), and the notifier of the logic's retry timers, whose expiries
// it carries onto the worker of the given CallSync.
//
// Call the list on that worker. An expiry arrives on the timer's thread and
// is queued to the worker (run at once when that thread is the worker). A
// queued expiry holds a link to the list, not the list: one that runs after
// the list is gone does nothing.
//
// Without a CallSync expiries run on the timers' threads, one operation of
// the list at a time: the guarded operations and expiries share one lock. A
// timer's thread never waits for it (that thread may be the one an operation
// waits for, stopping or destroying its timer): an expiry that finds the
// list busy is left for the busy operation to run when it ends.
//
// Not to be destroyed from inside its own delegate or notifier calls.

#include "sfw/arrayproto/ASGArrayListLogic.h"

#include <sfw/util/Message/CallSync.h>

#include <Poco/Mutex.h>

#include <vector>

namespace Wexa {
namespace Zrb {

class ASGArrayListInterface : public ASGArrayListLogic, public ITimerNotifier {
public:
    using Ptr = Poco::SharedPtr<ASGArrayListInterface>;

    ASGArrayListInterface(int asgId, int listId, const Wexa::Util::CallSync::Ptr& callSync);
    // Detaches queued expiries and stops every retry timer before the logic
    // goes, so that no expiry reaches a half-destroyed list.
    ~ASGArrayListInterface() override;

    void changedArray(const IZRBChangedArray::Ptr& changedArray) override;
    void statusArray(const IZRBStatusArray::Ptr& statusArray) override;
    void error(int errorCode) override;
    void insertArrayElements(const IZRBArrayDataList::Ptr& elements, int recordAddress, int index) override;
    void deleteArrayElements(const IZRBArrayDataList::Ptr& elements, int recordAddress) override;
    void modifyArrayElement(ZRBArrayElement::Ptr arrayElement, int recordAddress) override;
    void reloadData() override;
    void refreshElements(const ZRBArrayElement::Ptr& element, int count, int recordAddress) override;
    // Stops every retry timer and forgets the pending requests, as the
    // owner asking for it expects.
    void stopFetchingData() override;
    void clearList() override;

    // On the timer's thread, under the timer's lock: reads the user info and
    // hands the expiry on. User info that is empty or of another type raises
    // Poco::InvalidAccessException or Poco::BadCastException, and the expiry
    // is lost.
    void timerFired(ITimer* timer) override;
    void timerFiredSync(const TimerUserInfo::Ptr& info);

    // What a queued expiry holds: the list while it lives.
    class Link;

private:
    // Under the list's lock, then the expiries left meanwhile.
    template <typename Operation>
    void guarded(const char* name, Operation&& operation);
    template <typename Operation>
    void attempt(const char* name, Operation&& operation);
    void runDeferred();

    Wexa::Util::CallSync::Ptr m_callSync;
    Poco::SharedPtr<Link> m_link;
    Poco::Mutex m_logicMutex;
    Poco::FastMutex m_deferredMutex;
    std::vector<TimerUserInfo::Ptr> m_deferred;
};

}  // namespace Zrb
}  // namespace Wexa

#endif
