#pragma once

// The remover of one subscription: the event and a copy of the delegate that
// was added to it. Removing goes through the event's own removal (under its
// mutex the equal delegate is disabled and erased), so removing one that is
// gone already changes nothing. skip() is for an event that no longer
// exists: the remover then never touches it.

#include <Poco/BasicEvent.h>
#include <Poco/Delegate.h>
#include <Poco/Mutex.h>
#include <Poco/SharedPtr.h>

class IDelegateUnbinder {
public:
    virtual ~IDelegateUnbinder();
    virtual void unbind() = 0;
    virtual void skip() = 0;

    template <typename TArgs, typename TObj>
    static Poco::SharedPtr<IDelegateUnbinder> makeUnbinder(Poco::BasicEvent<TArgs, Poco::FastMutex>& event,
                                                           const Poco::Delegate<TObj, TArgs, false>& del);
};

template <typename TArgs, typename TObj>
class DelegateUnbinder final : public IDelegateUnbinder {
public:
    DelegateUnbinder(Poco::BasicEvent<TArgs, Poco::FastMutex>& event, const Poco::Delegate<TObj, TArgs, false>& del)
        : event(event), del(del)
    {
    }
    ~DelegateUnbinder() override { unbindImpl(); }

    void unbind() override { unbindImpl(); }
    void skip() override { skipUnbinding = true; }

private:
    void unbindImpl()
    {
        if (!skipUnbinding) {
            event -= del;
        }
    }

    Poco::BasicEvent<TArgs, Poco::FastMutex>& event;
    Poco::Delegate<TObj, TArgs, false> del;
    bool skipUnbinding = false;
};

template <typename TArgs, typename TObj>
Poco::SharedPtr<IDelegateUnbinder> IDelegateUnbinder::makeUnbinder(Poco::BasicEvent<TArgs, Poco::FastMutex>& event,
                                                                   const Poco::Delegate<TObj, TArgs, false>& del)
{
    return Poco::SharedPtr<IDelegateUnbinder>(new DelegateUnbinder<TArgs, TObj>(event, del));
}
