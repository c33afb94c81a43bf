#pragma once

// The objects behind every subscription to a host input. A binding
// subscribes one subscriber's handler to one event of the dispatcher and
// lives exactly as long as the reference-counted handle its creator
// returned. It leaves its events when it is destroyed or when the dispatcher
// goes first, in either order, and never touches a dispatcher that has gone.
//
// Locks: each dispatcher event's mutex, held only while a delegate is added
// or removed or the subscriber list is copied for a notification; and each
// binding's handling gate (a recursive mutex, BindingDelegate.h), held while
// the binding is called from its input event. Releasing closes the gate, so
// releasing a binding on one thread waits for a delivery to it on another,
// and a release from inside the binding's own delivery does not block. The
// gate is never taken under an event's mutex.
//
// Releasing the last handle unsubscribes the binding right away, on the
// releasing thread: a handler running on another thread is waited for there
// (at the binding's handling gate, also when the delivery has already left
// the event, as a request binding's does), so once the release returns no
// handler runs any more and the receiver may go. A handler that releases
// the last handle of its own binding does not wait (the gate is recursive);
// the binding is then destroyed when that delivery returns.
//
// The last release and the dispatcher's end may meet on two threads. Both
// take the binding's link (a second recursive mutex, before any event
// mutex): the dispatcher's farewell reaches the binding through a delegate
// on the link, so whichever comes first leaves the dispatcher's events and
// the other then finds nothing to do. A release leaves DispatcherDestroyed
// last; until then the dispatcher's end waits at the link, so the release
// never touches a dispatcher that has gone.
//
// Out of this design: destroying the dispatcher while inputs are raised on
// other threads; the host stops calling in first.

#include <atomic>
#include <cstdint>
#include <memory>

#include <Poco/AbstractDelegate.h>
#include <Poco/AutoPtr.h>
#include <Poco/BasicEvent.h>
#include <Poco/Delegate.h>
#include <Poco/Mutex.h>
#include <Poco/Optional.h>
#include <Poco/SharedPtr.h>

#include "BindingDelegate.h"
#include "DelegateUnbinder.h"
#include "GenericDelegate.h"
#include "OEMDispatcherCallbackEntry.h"
#include "OEMDispatcherPayloads.h"

namespace OEMInterface {

class OEMDispatcher;

// The handle side of a binding: reference count and trigger count.
class BindContext : public IVisitor {
public:
    using Ptr = Poco::AutoPtr<BindContext>;

    BindContext();
    BindContext(const BindContext&) = delete;
    BindContext& operator=(const BindContext&) = delete;

    // What Poco::AutoPtr needs.
    void duplicate() const { m_references.fetch_add(1, std::memory_order_relaxed); }
    void release() const;
    int referenceCount() const { return m_references.load(std::memory_order_acquire); }


    void visitCall(const CallbackEntry_t&) override {}

    void trigger();
    int getTriggeredCount() const { return _triggeredCount; }
    bool wasTriggered() const { return _triggeredCount > 0; }

    Poco::BasicEvent<BindContext*, Poco::FastMutex> triggered;

protected:
    ~BindContext() override;
    // The last handle is gone; a binding unsubscribes here.
    virtual void lastReferenceReleased() { delete this; }

private:
    mutable std::atomic<int> m_references{1};
    int _triggeredCount = 0;
};

// The part of every binding that knows the dispatcher.
class AbstractEventBinding : public IVisitor {
public:
    AbstractEventBinding(OEMDispatcher* dispatcher, GenericDelegate handler);
    ~AbstractEventBinding() override;
    AbstractEventBinding(const AbstractEventBinding&) = delete;
    AbstractEventBinding& operator=(const AbstractEventBinding&) = delete;

    void visitCall(const CallbackEntry_t& entry) override { context = entry.context; }
    virtual void bind() = 0;
    virtual void onDispatcherDestroyed(OEMDispatcher*& dispatcher);

    // Leaves, through the unbinder, the input event and then
    // DispatcherDestroyed; at the link.
    void unbind();

protected:
    // Marks one delivery in progress. A binding released during it, by its
    // own handler, is destroyed when the last one ends.
    class Delivery {
    public:
        explicit Delivery(AbstractEventBinding& binding) : m_binding(binding) { ++binding.m_deliveries; }
        ~Delivery();
        Delivery(const Delivery&) = delete;
        Delivery& operator=(const Delivery&) = delete;

    private:
        AbstractEventBinding& m_binding;
    };

    // The delegate that subscribes this binding to `event` through its
    // handling gate, and the remover of that subscription.
    template <class TObj, class TArgs>
    void subscribe(Poco::BasicEvent<TArgs, Poco::FastMutex>& event, TObj* receiver, void (TObj::*method)(TArgs&))
    {
        const BindingDelegate<TObj, TArgs> delegate(receiver, method, m_gate);
        event += delegate;
        delegateUnbinder = IDelegateUnbinder::makeUnbinder(event, delegate);
    }
    // Waits for a handler running on another thread and keeps any later
    // delivery from calling it. It holds no event mutex while it waits: a
    // handler may add or remove subscriptions of the event that delivers it.
    void stopHandling();
    // Leaves every dispatcher event; waits for deliveries on other threads
    // and for the dispatcher's farewell to this binding.
    void detach();
    // Off the input event only (a request answered), at the link.
    void leaveInput();
    // The subscriber let go: detach, then destroy now or after the delivery
    // in progress on this thread.
    void released();

    void logLine(WeXa_LOG_Levels_t level, const std::string& message) noexcept;

    CallbackContext_t context = nullptr;
    std::atomic<OEMDispatcher*> dispatcher;
    GenericDelegate eventToFire;
    Poco::SharedPtr<IDelegateUnbinder> delegateUnbinder;

private:
    // Whoever sees the binding both released and without deliveries
    // destroys it, once.
    void destroyOnce();

    // The delegate on DispatcherDestroyed, through the link.
    BindingDelegate<AbstractEventBinding, OEMDispatcher*> farewell();

    std::atomic<int> m_deliveries{0};
    std::atomic<bool> m_orphaned{false};
    std::atomic<bool> m_destroying{false};
    const std::shared_ptr<HandlingGate> m_gate = std::make_shared<HandlingGate>();

protected:
    // Guards dispatcher and delegateUnbinder against the dispatcher's end
    // on another thread; closed once the binding has left for good.
    const std::shared_ptr<HandlingGate> m_link = std::make_shared<HandlingGate>();
};

// A subscription to host events, NVM results or changes, or IPC messages.
template <typename P>
class OEMEventBinding final : public AbstractEventBinding, public BindContext {
public:
    OEMEventBinding(OEMDispatcher* dispatcher, CallbackID_t callbackTypeId,
                    Poco::SharedPtr<Poco::AbstractDelegate<P>> handler, Poco::Optional<int> subEventDataTypeId);
    ~OEMEventBinding() override;

    void bind() override;

    void responseReceived(P& payload);
    void responseEventReceived(ReceiveEventPayload<void>& payload);

    const Poco::Optional<int> subEventDataTypeId;
    const CallbackID_t callbackTypeId;

protected:
    void lastReferenceReleased() override { released(); }
};

// Sends an asynchronous request through the host's asynchronous-request
// slot: for each of its entries the caller visits a copy of the entry
// (a request binding records the slot and context and lends the entry its
// request id), then calls the host function with the request type, that id
// and the request data.
class TypedOEMCallbackCallerBase : public IOEMDispatcher, public IVisitor {
public:
    explicit TypedOEMCallbackCallerBase(uint32_t asyncRequestTypeId) : asyncRequestTypeId(asyncRequestTypeId) {}

protected:
    void send(uint32_t reqType, const void* requestData);

    const uint32_t asyncRequestTypeId;
};

template <typename T, typename U = void>
class TypedOEMCallbackCaller;

template <>
class TypedOEMCallbackCaller<const void*, void> : public TypedOEMCallbackCallerBase {
public:
    using TypedOEMCallbackCallerBase::TypedOEMCallbackCallerBase;
    // Any request type, with its request record.
    void call(uint32_t reqType, const void* requestData) { send(reqType, requestData); }
};

template <>
class TypedOEMCallbackCaller<void, void> : public TypedOEMCallbackCallerBase {
public:
    using TypedOEMCallbackCallerBase::TypedOEMCallbackCallerBase;
    // The binding's own request type, without a request record.
    void call() { send(asyncRequestTypeId, nullptr); }
};

template <typename T>
class AsyncCallContext : public TypedOEMCallbackCaller<T, void>, public BindContext {
public:
    using Ptr = Poco::AutoPtr<AsyncCallContext<T>>;

    explicit AsyncCallContext(uint32_t asyncRequestTypeId) : TypedOEMCallbackCaller<T, void>(asyncRequestTypeId) {}

    bool isFinished() const { return _isFinished.load(std::memory_order_acquire); }
    void finish()
    {
        _isFinished.store(true, std::memory_order_release);
        AsyncCallContext<T>* self = this;
        finished.notify(this, self);
    }

    void visitCall(const CallbackEntry_t& entry) override = 0;

    Poco::BasicEvent<AsyncCallContext<T>*, Poco::FastMutex> finished;

protected:
    ~AsyncCallContext() override = default;

private:
    std::atomic<bool> _isFinished{false};
};

// A subscription to the one asynchronous response that answers its request.
template <typename P, typename T>
class OEMRequestResponseEventBinding final : public AsyncCallContext<T>,
                                             public AbstractEventBinding,
                                             public CallbackEntryBase::IRequestCallContext {
public:
    OEMRequestResponseEventBinding(OEMDispatcher* dispatcher, Poco::SharedPtr<Poco::AbstractDelegate<P>> handler,
                                   uint32_t asyncRequestTypeId);
    ~OEMRequestResponseEventBinding() override;

    const CallbacksContainer_t& getCallbacks(CallbackID_t id) override;
    void bind() override;
    void visitCall(const CallbackEntry_t& entry) override;
    uint32_t getRequestId() const override { return requestId; }

    void asyncResponseReceived(AsyncResponsePayload<void>& response);

    const uint32_t requestId;

protected:
    void lastReferenceReleased() override { released(); }

private:
    std::atomic<CallbackID_t> callbackTypeId{NoCallbackID};
};

class BindingFactory {
public:
    template <typename P>
    static BindContext::Ptr makeBinding(OEMDispatcher* dispatcher, CallbackID_t callbackTypeId,
                                        const Poco::AbstractDelegate<P>& handler, Poco::Optional<int> filter);

    template <typename T, typename P>
    static typename AsyncCallContext<T>::Ptr makeAsyncResponseBinding(OEMDispatcher* dispatcher,
                                                                      uint32_t asyncRequestTypeId,
                                                                      const Poco::AbstractDelegate<P>& handler);

    template <typename P>
    static AsyncCallContext<const void*>::Ptr makeAsyncResponseBindingVoid(OEMDispatcher* dispatcher,
                                                                           const Poco::AbstractDelegate<P>& handler);
};

} // namespace OEMInterface
