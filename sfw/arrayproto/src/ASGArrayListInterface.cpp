#include "sfw/arrayproto/ASGArrayListInterface.h"

#include "ZrbLog.h"

#include <Poco/Exception.h>
#include <Poco/NumberFormatter.h>

namespace Wexa {
namespace Zrb {

// The queued expiry refers to this, never to the list itself: the list's
// destructor detaches it (waiting for an expiry that runs), and an expiry
// that runs later finds no list.
class ASGArrayListInterface::Link {
public:
    explicit Link(ASGArrayListInterface* list) : m_list(list) {}
    void fire(const TimerUserInfo::Ptr& info)
    {
        Poco::Mutex::ScopedLock lock(m_mutex);
        if (m_list != nullptr) {
            m_list->timerFiredSync(info);
        }
    }
    void detach()
    {
        Poco::Mutex::ScopedLock lock(m_mutex);
        m_list = nullptr;
    }

private:
    Poco::Mutex m_mutex;
    ASGArrayListInterface* m_list;
};

namespace {

// A queued expiry owns the link and the timer's user info; the dispatcher it
// calls has no state and is never destroyed.
struct QueuedExpiry {
    Poco::SharedPtr<ASGArrayListInterface::Link> link;
    ASGArrayListLogic::TimerUserInfo::Ptr info;
};

struct ExpiryDispatcher {
    void fire(const QueuedExpiry& expiry)
    {
        Poco::SharedPtr<ASGArrayListInterface::Link> link = expiry.link;
        link->fire(expiry.info);
    }
};

ExpiryDispatcher& expiryDispatcher()
{
    static ExpiryDispatcher* dispatcher = new ExpiryDispatcher;
    return *dispatcher;
}

std::string hexId(int id)
{
    return Poco::NumberFormatter::formatHex(id, true);
}

}  // namespace

ASGArrayListInterface::ASGArrayListInterface(int asgId, int listId, const Wexa::Util::CallSync::Ptr& callSync)
    : ASGArrayListLogic(asgId, listId, this), m_callSync(callSync), m_link(new Link(this))
{
}

ASGArrayListInterface::~ASGArrayListInterface()
{
    m_link->detach();
    {
        Poco::Mutex::ScopedLock lock(m_logicMutex);
        // Destroying the timers waits for an expiry in progress on their
        // threads; after this no timer calls timerFired.
        releaseTimers();
        Poco::FastMutex::ScopedLock deferred(m_deferredMutex);
        m_deferred.clear();
    }
    m_callSync = nullptr;
}

template <typename Operation>
void ASGArrayListInterface::guarded(const char* name, Operation&& operation)
{
    {
        Poco::Mutex::ScopedLock lock(m_logicMutex);
        attempt(name, operation);
    }
    runDeferred();
}

void ASGArrayListInterface::runDeferred()
{
    for (;;) {
        {
            Poco::FastMutex::ScopedLock lock(m_deferredMutex);
            if (m_deferred.empty()) {
                return;
            }
        }
        if (!m_logicMutex.tryLock()) {
            return;  // its holder runs them when it is done
        }
        std::vector<TimerUserInfo::Ptr> due;
        {
            Poco::FastMutex::ScopedLock lock(m_deferredMutex);
            due.swap(m_deferred);
        }
        for (const TimerUserInfo::Ptr& info : due) {
            attempt("timerFiredSync", [&] { ASGArrayListLogic::timerFired(info); });
        }
        m_logicMutex.unlock();
    }
}

template <typename Operation>
void ASGArrayListInterface::attempt(const char* name, Operation&& operation)
{
    try {
        operation();
    } catch (const Poco::Exception& e) {
        SFW_ZRB_ERROR(name << e.displayText() << " - in fct " << hexId(getListId()) << " of LSG " << hexId(getAsgId()));
    } catch (...) {
        SFW_ZRB_ERROR(name << " exception thrown in fct " << hexId(getListId()) << " of LSG " << hexId(getAsgId()));
    }
}

void ASGArrayListInterface::changedArray(const IZRBChangedArray::Ptr& changedArray)
{
    guarded("changedArray", [&] { ASGArrayListLogic::changedArray(changedArray); });
}

void ASGArrayListInterface::statusArray(const IZRBStatusArray::Ptr& statusArray)
{
    guarded("statusArray", [&] { ASGArrayListLogic::statusArray(statusArray); });
}

void ASGArrayListInterface::error(int errorCode)
{
    guarded("error", [&] { ASGArrayListLogic::error(errorCode); });
}

void ASGArrayListInterface::insertArrayElements(const IZRBArrayDataList::Ptr& elements, int recordAddress, int index)
{
    guarded("insertArrayElements", [&] { ASGArrayListLogic::insertArrayElements(elements, recordAddress, index); });
}

void ASGArrayListInterface::deleteArrayElements(const IZRBArrayDataList::Ptr& elements, int recordAddress)
{
    guarded("deleteArrayElements", [&] { ASGArrayListLogic::deleteArrayElements(elements, recordAddress); });
}

void ASGArrayListInterface::modifyArrayElement(ZRBArrayElement::Ptr arrayElement, int recordAddress)
{
    guarded("modifyArrayElement", [&] { ASGArrayListLogic::modifyArrayElement(arrayElement, recordAddress); });
}

void ASGArrayListInterface::reloadData()
{
    guarded("reloadData", [&] { ASGArrayListLogic::reloadData(); });
}

void ASGArrayListInterface::refreshElements(const ZRBArrayElement::Ptr& element, int count, int recordAddress)
{
    guarded("refreshElements", [&] { ASGArrayListLogic::refreshElements(element, count, recordAddress); });
}

void ASGArrayListInterface::stopFetchingData()
{
    guarded("stopFetchingData", [&] { ASGArrayListLogic::stopFetchingData(); });
}

void ASGArrayListInterface::clearList()
{
    guarded("clearList", [&] { ASGArrayListLogic::clearList(); });
}

void ASGArrayListInterface::timerFiredSync(const TimerUserInfo::Ptr& info)
{
    guarded("timerFiredSync", [&] { ASGArrayListLogic::timerFired(TimerUserInfo::Ptr(info)); });
}

void ASGArrayListInterface::timerFired(ITimer* timer)
{
    const TimerUserInfo::Ptr info = timer->getUserInfo().extract<TimerUserInfo::Ptr>();
    if (m_callSync.isNull()) {
        // The timer's own thread: the owner chose no worker. Never waits for
        // the list's lock, see runDeferred.
        {
            Poco::FastMutex::ScopedLock lock(m_deferredMutex);
            m_deferred.push_back(info);
        }
        runDeferred();
        return;
    }
    if (m_callSync->isWorkerThread()) {
        m_link->fire(info);
        return;
    }
    m_callSync->call(&expiryDispatcher(), &ExpiryDispatcher::fire, QueuedExpiry{m_link, info},
                     Wexa::Util::MESSAGE_PRIO_NORMAL);
}

}  // namespace Zrb
}  // namespace Wexa
