#pragma once

// The remover of one subscription: the event and a copy of the delegate that
// was added to it. Removing goes through the event's own removal (under its
// mutex the equal delegate is disabled and erased), so removing one that is
// gone already changes nothing. skip() is for an event that no longer
// exists: the remover then never touches it.

#include <memory>

#include <Poco/AbstractDelegate.h>
#include <Poco/BasicEvent.h>
#include <Poco/Mutex.h>
#include <Poco/SharedPtr.h>

class IDelegateUnbinder {
public:
    virtual ~IDelegateUnbinder();
    virtual void unbind() = 0;
    virtual void skip() = 0;

    template <typename TArgs>
    static Poco::SharedPtr<IDelegateUnbinder> makeUnbinder(Poco::BasicEvent<TArgs, Poco::FastMutex>& event,
                                                           const Poco::AbstractDelegate<TArgs>& del);
};

template <typename TArgs>
class DelegateUnbinder final : public IDelegateUnbinder {
public:
    DelegateUnbinder(Poco::BasicEvent<TArgs, Poco::FastMutex>& event, const Poco::AbstractDelegate<TArgs>& del)
        : event(event), del(del.clone())
    {
    }
    ~DelegateUnbinder() override { unbindImpl(); }

    void unbind() override { unbindImpl(); }
    void skip() override { skipUnbinding = true; }

private:
    void unbindImpl()
    {
        if (!skipUnbinding) {
            event -= *del;
        }
    }

    Poco::BasicEvent<TArgs, Poco::FastMutex>& event;
    std::unique_ptr<Poco::AbstractDelegate<TArgs>> del;
    bool skipUnbinding = false;
};

template <typename TArgs>
Poco::SharedPtr<IDelegateUnbinder> IDelegateUnbinder::makeUnbinder(Poco::BasicEvent<TArgs, Poco::FastMutex>& event,
                                                                   const Poco::AbstractDelegate<TArgs>& del)
{
    return Poco::SharedPtr<IDelegateUnbinder>(new DelegateUnbinder<TArgs>(event, del));
}
