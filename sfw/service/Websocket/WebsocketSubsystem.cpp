#include "sfw/service/WebsocketSubsystem.h"

#include "ServiceLog.h"
#include "sfw/service/SubscriptionHandling/ConcurrentDelegate.h"
#include "sfw/util/ApplicationServices.h"

#include "Websocket/WebsocketConnectionManager.h"
#include "Websocket/WebsocketDataObjectSplitter.h"

#include <Poco/Exception.h>

#include <thread>

namespace Wexa {
namespace Service {

namespace {

using DataDelegate = Detail::ConcurrentDelegate<WebsocketSubsystem, const Net::WebsocketDataEventPayload>;
using ClosedDelegate = Detail::ConcurrentDelegate<WebsocketSubsystem, const Net::WebsocketEventPayload>;

}  // namespace

WebsocketSubsystem* WebsocketSubsystem::create(const SubscriptionTrigger::Ptr& trigger,
                                               const Poco::SharedPtr<ISubscriptionDelegateFactory>& factory)
{
    if (trigger.isNull()) {
        return nullptr;
    }
    return new WebsocketSubsystem(trigger, factory);
}

WebsocketSubsystem::WebsocketSubsystem(const SubscriptionTrigger::Ptr& trigger,
                                       const Poco::SharedPtr<ISubscriptionDelegateFactory>& factory)
    : m_factory(factory), m_subscrTrigger(trigger)
{
    if (m_factory.isNull()) {
        SFW_SERVICE_LOG(Poco::Message::PRIO_DEBUG, "Create WebsocketSubsystem with DefaultSubscriptionDelegateFactory");
        SubscriptionTrigger::Ptr source = trigger;
        m_factory = new DefaultSubscriptionDelegateFactory(source.get());
    }
}

WebsocketSubsystem::~WebsocketSubsystem()
{
    // An owner that forgot to uninitialise must not leave the chain wired to
    // a subsystem that is gone.
    uninitializeSystem();
    Parts parts;
    parts.manager = std::move(m_subscrManager);
    parts.trigger = std::move(m_subscrTrigger);
    parts.factory = std::move(m_factory);
    letGo(std::move(parts));
}

bool WebsocketSubsystem::isInitialized() const
{
    std::lock_guard<std::mutex> lock(m_mtxInit);
    return m_isInitialized;
}

Poco::SharedPtr<SubscriptionManager> WebsocketSubsystem::subscriptionManager() const
{
    std::lock_guard<std::mutex> lock(m_mtxInit);
    return m_subscrManager;
}

Poco::SharedPtr<WebSocketGenericRequestProcessor> WebsocketSubsystem::requestProcessor() const
{
    std::lock_guard<std::mutex> lock(m_mtxInit);
    return m_requestProcessor;
}

void WebsocketSubsystem::Parts::release()
{
    processor = nullptr;
    splitter = nullptr;
    connectionManager = nullptr;
    manager = nullptr;
    trigger = nullptr;
    factory = nullptr;
}

bool WebsocketSubsystem::insideParts(const Parts& parts) const
{
    return m_listenerCalls->onThisThread() || (!parts.trigger.isNull() && parts.trigger->callsUnderWayOnThisThread()) ||
           (!parts.processor.isNull() && parts.processor->runsOnWorker()) ||
           (!parts.manager.isNull() && parts.manager->runsOnUpdater());
}

void WebsocketSubsystem::letGo(Parts parts) const
{
    if (!insideParts(parts)) {
        parts.release();
        return;
    }
    const std::thread::id self = std::this_thread::get_id();
    auto* kept = new Parts(std::move(parts));
    try {
        std::thread([kept, listenerCalls = m_listenerCalls, self] {
            // Ends when the thread that let go returns from the calls it was
            // inside; the processor's and the manager's destructors then join
            // their workers, that thread among them when it is one.
            listenerCalls->awaitThread(self);
            if (!kept->trigger.isNull()) {
                kept->trigger->awaitCallsOf(self);
            }
            delete kept;
        }).detach();
    } catch (const std::exception& e) {
        // Kept for good rather than ended on a thread it would have to join.
        SFW_SERVICE_LOG(Poco::Message::PRIO_ERROR,
                        std::string("WebsocketSubsystem: the stopped parts are kept (no thread to end them): ") +
                            e.what());
    }
}

bool WebsocketSubsystem::initializeSystem()
{
    SFW_SERVICE_LOG(Poco::Message::PRIO_TRACE, "initializeSystem");
    Parts replaced;
    {
        std::unique_lock<std::mutex> lock(m_mtxInit);
        if (m_stopping) {
            Parts current;
            current.processor = m_requestProcessor;
            current.manager = m_subscrManager;
            current.trigger = m_subscrTrigger;
            if (insideParts(current)) {
                // The stop under way waits for this thread.
                SFW_SERVICE_LOG(Poco::Message::PRIO_ERROR,
                                "initializeSystem refused: called from inside the subsystem while it stops");
                return false;
            }
            // Ends when that stop's waits end: this thread is inside none of them.
            m_stopEnded.wait(lock, [&] { return !m_stopping; });
        }
        if (m_isInitialized) {
            return true;
        }
        if (m_subscrTrigger.isNull()) {
            SFW_SERVICE_LOG(Poco::Message::PRIO_ERROR, "Subscription subsystem is disabled.");
            return false;
        }
        if (!ApplicationServices::getService<SubscriptionTrigger>().isNull() ||
            !ApplicationServices::registerService<SubscriptionTrigger>(m_subscrTrigger)) {
            throw Poco::AssertionViolationException("SubscriptionTrigger is already registered");
        }

        m_connectionManager = ApplicationServices::getService<Net::WebsocketConnectionManager>();
        m_publishedConnectionManager = false;
        if (m_connectionManager.isNull()) {
            m_connectionManager = new Net::WebsocketConnectionManager();
            m_publishedConnectionManager =
                ApplicationServices::registerService<Net::WebsocketConnectionManager>(m_connectionManager);
        }
        m_seperator = new Net::WebsocketDataObjectSplitter();
        // The manager of an earlier start is let go outside the mutex.
        replaced.manager = std::move(m_subscrManager);
        replaced.trigger = m_subscrTrigger;
        m_subscrManager = new SubscriptionManager();
        m_subscrTrigger->initialise(*m_subscrManager);
        m_requestProcessor = new WebSocketGenericRequestProcessor(m_subscrManager.get(), m_factory);

        m_connectionManager->DataAvailable += DataDelegate(this, &WebsocketSubsystem::onDataBlock, m_listenerCalls);
        m_connectionManager->SocketClosed += ClosedDelegate(this, &WebsocketSubsystem::onSocketClosed, m_listenerCalls);
        m_seperator->DataAvailable += DataDelegate(this, &WebsocketSubsystem::onMessage, m_listenerCalls);
        m_isInitialized = true;
    }
    letGo(std::move(replaced));
    return true;
}

void WebsocketSubsystem::uninitializeSystem()
{
    SFW_SERVICE_LOG(Poco::Message::PRIO_TRACE, "uninitializeSystem");
    Parts parts;
    bool publishedConnectionManager = false;
    {
        std::unique_lock<std::mutex> lock(m_mtxInit);
        if (!m_isInitialized) {
            if (m_stopping) {
                parts.processor = m_requestProcessor;
                parts.manager = m_subscrManager;
                parts.trigger = m_subscrTrigger;
                // A stop from inside the subsystem returns at once: the stop
                // under way waits for this thread. Any other waits for that
                // stop to end, which waits for nothing this thread holds.
                if (!insideParts(parts)) {
                    m_stopEnded.wait(lock, [&] { return !m_stopping; });
                }
            }
            return;
        }
        m_isInitialized = false;
        m_stopping = true;
        parts.processor = m_requestProcessor;
        parts.splitter = m_seperator;
        parts.connectionManager = m_connectionManager;
        parts.manager = m_subscrManager;
        parts.trigger = m_subscrTrigger;
        publishedConnectionManager = m_publishedConnectionManager;
    }
    // Outside m_mtxInit: a listener, a message, a change or a load that
    // stops or asks the subsystem meanwhile must not wait for this thread.
    // Removing a listener refuses its further calls; the calls under way on
    // other threads are waited for after the removals.
    parts.splitter->DataAvailable -= DataDelegate(this, &WebsocketSubsystem::onMessage, m_listenerCalls);
    parts.connectionManager->DataAvailable -= DataDelegate(this, &WebsocketSubsystem::onDataBlock, m_listenerCalls);
    parts.connectionManager->SocketClosed -= ClosedDelegate(this, &WebsocketSubsystem::onSocketClosed, m_listenerCalls);
    m_listenerCalls->awaitOthers();
    // Everything that sends on a websocket or asks the trigger stops before
    // the connection manager and the trigger may go: the request workers,
    // the change notifications under way, then the updater with every
    // subscription.
    parts.processor->stop();
    parts.trigger->deinitialise();
    parts.manager->shutdown();

    // Withdraw only what this subsystem published.
    ApplicationServices::unregisterService(parts.trigger);
    if (publishedConnectionManager) {
        ApplicationServices::unregisterService(parts.connectionManager);
    }
    {
        std::lock_guard<std::mutex> lock(m_mtxInit);
        m_publishedConnectionManager = false;
        m_requestProcessor = nullptr;
        m_connectionManager = nullptr;
        m_seperator = nullptr;
        m_stopping = false;
    }
    m_stopEnded.notify_all();
    letGo(std::move(parts));
}

void WebsocketSubsystem::onDataBlock(const Net::WebsocketDataEventPayload& payload)
{
    m_seperator->onDataBlockAvailable(payload);
}

void WebsocketSubsystem::onMessage(const Net::WebsocketDataEventPayload& payload)
{
    m_requestProcessor->webSocketRequestReceived(payload);
}

void WebsocketSubsystem::onSocketClosed(const Net::WebsocketEventPayload& payload)
{
    SFW_SERVICE_LOG(Poco::Message::PRIO_INFORMATION,
                    "Closed websocket connection:" + payload.webSocketProxy.address().toString());
    // Not under m_mtxInit: a stop from inside this call must find it free.
    // The manager and the processor are replaced only while nothing is
    // wired, and a stop waits for this call before it clears them.
    auto manager = m_subscrManager;
    if (manager.isNull()) {
        SFW_SERVICE_LOG(Poco::Message::PRIO_CRITICAL,
                        "WebsocketSubsystem::onSocketClosed: SubscriptionManager is not available!");
        throw Poco::NullPointerException("SubscriptionManager is not available!");
    }
    // A message of the connection still queued or under way must not add
    // a subscription after these are gone.
    if (auto processor = m_requestProcessor) {
        processor->connectionClosed(payload.webSocketProxy);
    }
    manager->removeAllSubscriptions(payload.webSocketProxy);
}

}  // namespace Service
}  // namespace Wexa
