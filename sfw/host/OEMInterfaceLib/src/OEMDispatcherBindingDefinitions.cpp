#include "OEMDispatcherBindingDefinitions.h"

#include <string>
#include <typeinfo>

#include <Poco/Delegate.h>

#include "OEMDispatcher.h"

namespace OEMInterface {

// Source of every request id of the process, shared by all dispatchers.
// Atomic, so that request bindings may be created on any thread; it wraps
// from 0xFFFFFFFF to 0.
std::atomic<uint32_t> requestIdCounter{0};

namespace {

template <typename P>
std::string typeName()
{
    return typeid(P).name();
}

// Which dispatcher event a binding of payload class P listens to.
template <typename P>
struct Input {
    static constexpr bool hostEvent = true;
    static Poco::BasicEvent<ReceiveEventPayload<void>, Poco::FastMutex>& of(OEMDispatcher& d)
    {
        return d.ReceiveEventReceived;
    }
};
template <>
struct Input<NVMResultPayload> {
    static constexpr bool hostEvent = false;
    static auto& of(OEMDispatcher& d) { return d.NVMResultReceived; }
};
template <>
struct Input<NVMChangePayload> {
    static constexpr bool hostEvent = false;
    static auto& of(OEMDispatcher& d) { return d.NVMChangeReceived; }
};
template <>
struct Input<IPCReceiveMessagePayload> {
    static constexpr bool hostEvent = false;
    static auto& of(OEMDispatcher& d) { return d.IPCMessageReceived; }
};

const CallbacksContainer_t noCallbacks;

} // namespace

// ---- BindContext ----

BindContext::BindContext() = default;
BindContext::~BindContext() = default;

void BindContext::release() const
{
    if (m_references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        const_cast<BindContext*>(this)->lastReferenceReleased();
    }
}

void BindContext::trigger()
{
    ++_triggeredCount;
    BindContext* self = this;
    triggered.notify(this, self);
}

// ---- AbstractEventBinding ----

AbstractEventBinding::AbstractEventBinding(OEMDispatcher* dispatcher, GenericDelegate handler)
    : dispatcher(dispatcher), eventToFire(std::move(handler))
{
    dispatcher->DispatcherDestroyed += farewell();
}

AbstractEventBinding::~AbstractEventBinding() = default;

BindingDelegate<AbstractEventBinding, OEMDispatcher*> AbstractEventBinding::farewell()
{
    return BindingDelegate<AbstractEventBinding, OEMDispatcher*>(this, &AbstractEventBinding::onDispatcherDestroyed,
                                                                 m_link);
}

void AbstractEventBinding::unbind()
{
    Poco::Mutex::ScopedLock lock(m_link->mutex);
    OEMDispatcher* current = dispatcher.load();
    if (current != nullptr && delegateUnbinder) {
        delegateUnbinder->unbind();
    }
    // Removed already, or its event gone: its destructor leaves it alone.
    if (delegateUnbinder) {
        delegateUnbinder->skip();
    }
    delegateUnbinder = nullptr;
    if (current != nullptr) {
        // DispatcherDestroyed last: once off it, the dispatcher's end waits
        // for this binding no more, so nothing of the dispatcher may be
        // touched after it.
        current->DispatcherDestroyed -= farewell();
    }
}

void AbstractEventBinding::onDispatcherDestroyed(OEMDispatcher*&)
{
    // Called through the farewell delegate, at the link: a release on
    // another thread has either ended (the link is closed, and this is not
    // reached) or waits until this has.
    Poco::Mutex::ScopedLock lock(m_link->mutex);
    unbind();
    dispatcher.store(nullptr);
}

void AbstractEventBinding::leaveInput()
{
    Poco::Mutex::ScopedLock lock(m_link->mutex);
    if (dispatcher.load() != nullptr && delegateUnbinder) {
        delegateUnbinder->unbind();
    }
}

void AbstractEventBinding::detach()
{
    // No handler runs after this; then, at the link, off the input event
    // and DispatcherDestroyed, unless the dispatcher's farewell did that.
    stopHandling();
    Poco::Mutex::ScopedLock lock(m_link->mutex);
    unbind();
    dispatcher.store(nullptr);
    m_link->closed = true;
}

AbstractEventBinding::Delivery::~Delivery()
{
    AbstractEventBinding& binding = m_binding;
    if (--binding.m_deliveries == 0 && binding.m_orphaned.load()) {
        binding.destroyOnce();
    }
}

void AbstractEventBinding::destroyOnce()
{
    if (!m_destroying.exchange(true)) {
        delete this;
    }
}

void AbstractEventBinding::stopHandling()
{
    Poco::Mutex::ScopedLock lock(m_gate->mutex);
    m_gate->closed = true;
}

void AbstractEventBinding::released()
{
    detach();
    // Handlers on other threads have ended inside detach(), though their
    // deliveries may still be counted for a moment; one may run on this
    // thread, below the handler that released. The last to go destroys.
    m_orphaned.store(true);
    if (m_deliveries.load() == 0) {
        destroyOnce();
    }
}

void AbstractEventBinding::logLine(WeXa_LOG_Levels_t level, const std::string& message) noexcept
{
    OEMDispatcher* current = dispatcher.load();
    if (current == nullptr) {
        return;
    }
    try {
        Scoped_logger<OEMDispatcher>(level, current).stream() << message;
    } catch (...) {
        // A line that cannot be built is lost; the delivery goes on.
    }
}

// ---- OEMEventBinding ----

template <typename P>
OEMEventBinding<P>::OEMEventBinding(OEMDispatcher* dispatcher, CallbackID_t callbackTypeId,
                                    Poco::SharedPtr<Poco::AbstractDelegate<P>> handler,
                                    Poco::Optional<int> subEventDataTypeId)
    : AbstractEventBinding(dispatcher, GenericDelegate(handler)), subEventDataTypeId(subEventDataTypeId),
      callbackTypeId(callbackTypeId)
{
}

template <typename P>
OEMEventBinding<P>::~OEMEventBinding()
{
    detach();
    eventToFire.clear();
}

template <typename P>
void OEMEventBinding<P>::bind()
{
    Poco::Mutex::ScopedLock lock(m_link->mutex);
    OEMDispatcher* current = dispatcher.load();
    if (current == nullptr) {
        return;
    }
    auto& input = Input<P>::of(*current);
    if constexpr (Input<P>::hostEvent) {
        subscribe(input, this, &OEMEventBinding<P>::responseEventReceived);
    } else {
        subscribe(input, this, &OEMEventBinding<P>::responseReceived);
    }
}

template <typename P>
void OEMEventBinding<P>::responseReceived(P& payload)
{
    if constexpr (!Input<P>::hostEvent) {
        Delivery delivery(*this);
        logLine(WeXa_Log_Level_Trace, "Received response from OEM with type: '" + typeName<P>() + "'.");
        try {
            eventToFire.notify<P>(nullptr, payload);
            trigger();
        } catch (const Poco::Exception& e) {
            logLine(WeXa_Log_Level_Error, "Exception: " + e.displayText() +
                                              " while processing event from OEM with type: '" + typeName<P>() + "'.");
        } catch (...) {
            logLine(WeXa_Log_Level_Error,
                    "Exception while processing event from OEM with type: '" + typeName<P>() + "'.");
        }
    } else {
        (void)payload;
    }
}

template <typename P>
void OEMEventBinding<P>::responseEventReceived(ReceiveEventPayload<void>& payload)
{
    if constexpr (Input<P>::hostEvent) {
        Delivery delivery(*this);
        try {
            if constexpr (std::is_same_v<P, ReceiveEventPayload<void>>) {
                logLine(WeXa_Log_Level_Trace, "Handle event from OEM with type: '" + typeName<P>() + "'.");
                eventToFire.notify<P>(nullptr, payload);
            } else {
                if (subEventDataTypeId.isSpecified() &&
                    static_cast<int64_t>(static_cast<uint32_t>(payload.evt)) == subEventDataTypeId.value()) {
                    logLine(WeXa_Log_Level_Trace, "Handle event from OEM with subtype: '" + typeName<P>() + "'.");
                    P typed(payload);
                    eventToFire.notify<P>(nullptr, typed);
                }
            }
            // Also for an event the filter let pass by: the count is of every
            // host event that reached the binding.
            trigger();
        } catch (const Poco::Exception& e) {
            logLine(WeXa_Log_Level_Error, "Exception: " + e.displayText() +
                                              " while processing event from OEM with type: '" + typeName<P>() + "'.");
        } catch (...) {
            logLine(WeXa_Log_Level_Error,
                    "Exception while processing event from OEM with type: '" + typeName<P>() + "'.");
        }
    } else {
        (void)payload;
    }
}

// ---- Asynchronous requests ----

void TypedOEMCallbackCallerBase::send(uint32_t reqType, const void* requestData)
{
    const CallbacksContainer_t& entries = getCallbacks(REQUEST_AsyncRequest_Callback_ID);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const CallbackEntry_t entry = entries[i];
        visitCall(entry);
        const auto fn = entry.getCallbackTyped<OEM_REQUEST_AsyncRequest_Callback>();
        if (fn != nullptr) {
            fn(entry.context, reqType, entry.getCallContext()->getRequestId(), requestData);
        }
    }
}

template <typename P, typename T>
OEMRequestResponseEventBinding<P, T>::OEMRequestResponseEventBinding(
    OEMDispatcher* dispatcher, Poco::SharedPtr<Poco::AbstractDelegate<P>> handler, uint32_t asyncRequestTypeId)
    : AsyncCallContext<T>(asyncRequestTypeId), AbstractEventBinding(dispatcher, GenericDelegate(handler)),
      requestId(requestIdCounter.fetch_add(1, std::memory_order_relaxed))
{
}

template <typename P, typename T>
OEMRequestResponseEventBinding<P, T>::~OEMRequestResponseEventBinding()
{
    detach();
    eventToFire.clear();
}

template <typename P, typename T>
const CallbacksContainer_t& OEMRequestResponseEventBinding<P, T>::getCallbacks(CallbackID_t id)
{
    OEMDispatcher* current = dispatcher.load();
    return current != nullptr ? current->getCallbacks(id) : noCallbacks;
}

template <typename P, typename T>
void OEMRequestResponseEventBinding<P, T>::bind()
{
    Poco::Mutex::ScopedLock lock(m_link->mutex);
    OEMDispatcher* current = dispatcher.load();
    if (current == nullptr) {
        return;
    }
    subscribe(current->AsyncResponseReceived, this, &OEMRequestResponseEventBinding<P, T>::asyncResponseReceived);
}

template <typename P, typename T>
void OEMRequestResponseEventBinding<P, T>::visitCall(const CallbackEntry_t& entry)
{
    context = entry.context;
    callbackTypeId.store(entry.callbackTypeId);
    entry.setCallContext(this);
}

template <typename P, typename T>
void OEMRequestResponseEventBinding<P, T>::asyncResponseReceived(AsyncResponsePayload<void>& response)
{
    const CallbackID_t slot = callbackTypeId.load();
    if (slot != REQUEST_AsyncRequest_Callback_ID) {
        logLine(WeXa_Log_Level_Error, "RequestResponseBinding: Callback with async request expected but call with: " +
                                          std::to_string(static_cast<int32_t>(slot)) + " used. Binding IGNORED");
        return;
    }
    if (response.id != requestId) {
        return;
    }
    Delivery delivery(*this);
    try {
        // A request is answered once: off the event before the handler runs.
        leaveInput();
        logLine(WeXa_Log_Level_Trace, "Received async response with request id: '" + std::to_string(requestId) +
                                          "' and returned payload type: '" + typeName<P>() + "'.");
        if constexpr (std::is_same_v<P, AsyncResponsePayload<void>>) {
            eventToFire.notify<P>(nullptr, response);
        } else {
            P typed(response);
            eventToFire.notify<P>(nullptr, typed);
        }
        this->trigger();
        this->finish();
    } catch (const Poco::Exception& e) {
        logLine(WeXa_Log_Level_Error, "Exception: " + e.displayText() +
                                          " while processing callback for request with id: " +
                                          std::to_string(requestId));
    } catch (...) {
        logLine(WeXa_Log_Level_Error,
                "Exception while processing callback for async request with id: " + std::to_string(requestId));
    }
}

// ---- BindingFactory ----

template <typename P>
BindContext::Ptr BindingFactory::makeBinding(OEMDispatcher* dispatcher, CallbackID_t callbackTypeId,
                                             const Poco::AbstractDelegate<P>& handler, Poco::Optional<int> filter)
{
    Poco::SharedPtr<Poco::AbstractDelegate<P>> cloned(handler.clone());
    auto* binding = new OEMEventBinding<P>(dispatcher, callbackTypeId, cloned, filter);
    BindContext::Ptr handle(binding); // takes over the initial reference
    binding->bind();
    return handle;
}

template <typename T, typename P>
typename AsyncCallContext<T>::Ptr BindingFactory::makeAsyncResponseBinding(OEMDispatcher* dispatcher,
                                                                           uint32_t asyncRequestTypeId,
                                                                           const Poco::AbstractDelegate<P>& handler)
{
    Poco::SharedPtr<Poco::AbstractDelegate<P>> cloned(handler.clone());
    auto* binding = new OEMRequestResponseEventBinding<P, T>(dispatcher, cloned, asyncRequestTypeId);
    typename AsyncCallContext<T>::Ptr handle(binding);
    binding->bind();
    return handle;
}

template <typename P>
AsyncCallContext<const void*>::Ptr BindingFactory::makeAsyncResponseBindingVoid(OEMDispatcher* dispatcher,
                                                                                const Poco::AbstractDelegate<P>& handler)
{
    return makeAsyncResponseBinding<const void*, P>(dispatcher, 0xFFFFFFFFu, handler);
}

template class OEMEventBinding<NVMResultPayload>;
template class OEMEventBinding<NVMChangePayload>;
template class OEMEventBinding<ReceiveEventPayload<void>>;
template class OEMEventBinding<EarlyShutdownWarningPayload>;
template class OEMEventBinding<AddIPAdapterPayload>;
template class OEMEventBinding<RemoveIPAdapterPayload>;
template class OEMEventBinding<AddServiceDiscoveryInterfacePayload>;
template class OEMEventBinding<RemoveServiceDiscoveryInterfacePayload>;
template class OEMEventBinding<IPCReceiveMessagePayload>;
template class OEMRequestResponseEventBinding<AsyncResponsePayload<void>, const void*>;
template class OEMRequestResponseEventBinding<SystemRequest_GetVINPayload, void>;

template BindContext::Ptr BindingFactory::makeBinding(OEMDispatcher*, CallbackID_t,
                                                      const Poco::AbstractDelegate<NVMResultPayload>&,
                                                      Poco::Optional<int>);
template BindContext::Ptr BindingFactory::makeBinding(OEMDispatcher*, CallbackID_t,
                                                      const Poco::AbstractDelegate<NVMChangePayload>&,
                                                      Poco::Optional<int>);
template BindContext::Ptr BindingFactory::makeBinding(OEMDispatcher*, CallbackID_t,
                                                      const Poco::AbstractDelegate<ReceiveEventPayload<void>>&,
                                                      Poco::Optional<int>);
template BindContext::Ptr BindingFactory::makeBinding(OEMDispatcher*, CallbackID_t,
                                                      const Poco::AbstractDelegate<EarlyShutdownWarningPayload>&,
                                                      Poco::Optional<int>);
template BindContext::Ptr BindingFactory::makeBinding(OEMDispatcher*, CallbackID_t,
                                                      const Poco::AbstractDelegate<AddIPAdapterPayload>&,
                                                      Poco::Optional<int>);
template BindContext::Ptr BindingFactory::makeBinding(OEMDispatcher*, CallbackID_t,
                                                      const Poco::AbstractDelegate<RemoveIPAdapterPayload>&,
                                                      Poco::Optional<int>);
template BindContext::Ptr BindingFactory::makeBinding(
    OEMDispatcher*, CallbackID_t, const Poco::AbstractDelegate<AddServiceDiscoveryInterfacePayload>&,
    Poco::Optional<int>);
template BindContext::Ptr BindingFactory::makeBinding(
    OEMDispatcher*, CallbackID_t, const Poco::AbstractDelegate<RemoveServiceDiscoveryInterfacePayload>&,
    Poco::Optional<int>);
template BindContext::Ptr BindingFactory::makeBinding(OEMDispatcher*, CallbackID_t,
                                                      const Poco::AbstractDelegate<IPCReceiveMessagePayload>&,
                                                      Poco::Optional<int>);
template AsyncCallContext<void>::Ptr BindingFactory::makeAsyncResponseBinding<void, SystemRequest_GetVINPayload>(
    OEMDispatcher*, uint32_t, const Poco::AbstractDelegate<SystemRequest_GetVINPayload>&);
template AsyncCallContext<const void*>::Ptr BindingFactory::makeAsyncResponseBindingVoid(
    OEMDispatcher*, const Poco::AbstractDelegate<AsyncResponsePayload<void>>&);

} // namespace OEMInterface
