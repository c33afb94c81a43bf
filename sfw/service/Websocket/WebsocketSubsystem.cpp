#include "sfw/service/WebsocketSubsystem.h"

#include "ServiceLog.h"
#include "sfw/service/SubscriptionHandling/ConcurrentDelegate.h"
#include "sfw/util/ApplicationServices.h"

#include "Websocket/WebsocketConnectionManager.h"
#include "Websocket/WebsocketDataObjectSplitter.h"

#include <Poco/Exception.h>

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
    m_requestProcessor = nullptr;
    m_factory = nullptr;
    m_subscrTrigger = nullptr;
}

bool WebsocketSubsystem::isInitialized() const
{
    Poco::Mutex::ScopedLock lock(m_mtxInit);
    return m_isInitialized;
}

Poco::SharedPtr<SubscriptionManager> WebsocketSubsystem::subscriptionManager() const
{
    Poco::Mutex::ScopedLock lock(m_mtxInit);
    return m_subscrManager;
}

Poco::SharedPtr<WebSocketGenericRequestProcessor> WebsocketSubsystem::requestProcessor() const
{
    Poco::Mutex::ScopedLock lock(m_mtxInit);
    return m_requestProcessor;
}

bool WebsocketSubsystem::initializeSystem()
{
    SFW_SERVICE_LOG(Poco::Message::PRIO_TRACE, "initializeSystem");
    Poco::Mutex::ScopedLock lock(m_mtxInit);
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
    m_subscrManager = new SubscriptionManager();
    m_subscrTrigger->initialise(*m_subscrManager);
    m_requestProcessor = new WebSocketGenericRequestProcessor(m_subscrManager.get(), m_factory);

    m_connectionManager->DataAvailable += DataDelegate(this, &WebsocketSubsystem::onDataBlock);
    m_connectionManager->SocketClosed += ClosedDelegate(this, &WebsocketSubsystem::onSocketClosed);
    m_seperator->DataAvailable += DataDelegate(this, &WebsocketSubsystem::onMessage);
    m_isInitialized = true;
    return true;
}

void WebsocketSubsystem::uninitializeSystem()
{
    SFW_SERVICE_LOG(Poco::Message::PRIO_TRACE, "uninitializeSystem");
    Poco::Mutex::ScopedLock lock(m_mtxInit);
    if (!m_isInitialized) {
        return;
    }
    // Removing a listener waits for its calls under way on other threads.
    m_seperator->DataAvailable -= DataDelegate(this, &WebsocketSubsystem::onMessage);
    m_connectionManager->DataAvailable -= DataDelegate(this, &WebsocketSubsystem::onDataBlock);
    m_connectionManager->SocketClosed -= ClosedDelegate(this, &WebsocketSubsystem::onSocketClosed);
    // Everything that sends on a websocket or asks the trigger stops before
    // the connection manager and the trigger may go: the request workers,
    // the change notifications under way, then the updater with every
    // subscription.
    m_requestProcessor->stop();
    m_subscrTrigger->deinitialise();
    m_subscrManager->shutdown();

    // Withdraw only what this subsystem published.
    ApplicationServices::unregisterService(m_subscrTrigger);
    if (m_publishedConnectionManager) {
        ApplicationServices::unregisterService(m_connectionManager);
    }
    m_publishedConnectionManager = false;
    m_requestProcessor = nullptr;
    m_connectionManager = nullptr;
    m_seperator = nullptr;
    m_isInitialized = false;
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
    // Not under m_mtxInit: uninitialisation holds it while it waits for
    // this listener to return. The manager is replaced only while nothing
    // is wired.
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
