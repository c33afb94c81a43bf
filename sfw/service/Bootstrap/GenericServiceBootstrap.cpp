#include "sfw/service/GenericServiceBootstrap.h"

#include "ServiceLog.h"
#include "sfw/service/WebsocketSubsystem.h"
#include "sfw/util/ApplicationServices.h"
#include "sfw/util/Time/Timestamp.h"

#include "ClientConnectionManager.h"

#include <Poco/Exception.h>
#include <Poco/Net/NetException.h>
#include <Poco/Timestamp.h>

namespace Wexa {

namespace Util {

void SimpleErrorHandler::exception(const Poco::Exception& exc)
{
    if (dynamic_cast<const Poco::Net::ConnectionResetException*>(&exc) != nullptr) {
        SFW_SERVICE_LOG(Poco::Message::PRIO_DEBUG, "ConnectionResetException: " + exc.displayText());
        return;
    }
    if (dynamic_cast<const Poco::Net::ConnectionRefusedException*>(&exc) != nullptr) {
        SFW_SERVICE_LOG(Poco::Message::PRIO_DEBUG, "ConnectionRefusedException: " + exc.displayText());
        return;
    }
    SFW_SERVICE_LOG(Poco::Message::PRIO_ERROR, "SimpleErrorHandler caught " + exc.displayText());
    Poco::ErrorHandler::exception(exc);
}

}  // namespace Util

namespace Service {

GenericServiceBootstrap::GenericServiceBootstrap() : notifications(new ServiceNotifications())
{
    m_publishedNotifications = ApplicationServices::getService<ServiceNotifications>().isNull() &&
                               ApplicationServices::registerService<ServiceNotifications>(notifications);
    Timestamp::initSystemTime(Poco::Timestamp());
}

GenericServiceBootstrap::~GenericServiceBootstrap()
{
    if (m_isStarted) {
        // The derived part is gone: its hooks cannot run any more.
        SFW_SERVICE_LOG(Poco::Message::PRIO_ERROR,
                        "Service destroyed while started; its own parts were not stopped (call shutdown() first)");
        dropSubsystem();
        releaseOwnEntries();
        m_isStarted = false;
    }
    if (m_errorHandler != nullptr && Poco::ErrorHandler::get() == m_errorHandler) {
        Poco::ErrorHandler::set(Util::SimpleErrorHandler::pocoDefaultHandler());
    }
    delete m_errorHandler;
    m_errorHandler = nullptr;
    if (m_publishedNotifications) {
        ApplicationServices::unregisterService(notifications);
    }
    notifications = nullptr;
    m_wsSubsystem = nullptr;
}

Poco::SharedPtr<Net::ClientConnectionManager> GenericServiceBootstrap::createClientConnectionManager()
{
    return new Net::ClientConnectionManager();
}

bool GenericServiceBootstrap::startup()
{
    if (m_isStarted) {
        SFW_SERVICE_LOG(Poco::Message::PRIO_ERROR, "Service startup refused: the service is already started");
        return false;
    }
    if (ApplicationServices::getService<Net::ClientConnectionManager>().isNull()) {
        const auto manager = createClientConnectionManager();
        if (manager.isNull()) {
            SFW_SERVICE_LOG(Poco::Message::PRIO_CRITICAL,
                            "Unable to start service without ClientConnectionManager");
            return false;
        }
        if (ApplicationServices::registerService<Net::ClientConnectionManager>(manager)) {
            m_publishedConnectionManager = manager;
        }
    }

    Poco::ErrorHandler* const previousHandler = Poco::ErrorHandler::get();
    try {
        const auto trigger = createSubscriptionInterface();
        if (trigger.isNull()) {
            SFW_SERVICE_LOG(Poco::Message::PRIO_CRITICAL, "Unable to start service without SubscriptionInterface");
            undoStart(previousHandler);
            return false;
        }
        m_wsSubsystem = WebsocketSubsystem::create(trigger, nullptr);
        try {
            m_wsSubsystem->initializeSystem();
        } catch (const Poco::AssertionViolationException& e) {
            SFW_SERVICE_LOG(Poco::Message::PRIO_CRITICAL, "Service startup failed: " + e.message() +
                                                              " (another service of this process holds the "
                                                              "websocket subscriptions)");
            undoStart(previousHandler);
            return false;
        }
        if (previousHandler == Util::SimpleErrorHandler::pocoDefaultHandler()) {
            if (m_errorHandler == nullptr) {
                m_errorHandler = new Util::SimpleErrorHandler();
            }
            Poco::ErrorHandler::set(m_errorHandler);
        }
        if (!startupImpl()) {
            shutdownImpl();
            undoStart(previousHandler);
            SFW_SERVICE_LOG(Poco::Message::PRIO_ERROR, "Service startup failed");
            return false;
        }
    } catch (...) {
        undoStart(previousHandler);
        throw;
    }
    try {
        notifications->ServiceStartup.notify(this);
    } catch (...) {
        // A listener that cannot take the start must not leave the service
        // half started: its parts stopped, nothing of it left published.
        SFW_SERVICE_LOG(Poco::Message::PRIO_ERROR, "Service startup failed: a ServiceStartup listener failed");
        shutdownImpl();
        undoStart(previousHandler);
        throw;
    }
    m_isStarted = true;
    return true;
}

void GenericServiceBootstrap::undoStart(Poco::ErrorHandler* previousHandler)
{
    dropSubsystem();
    Poco::ErrorHandler::set(previousHandler);
    releaseOwnEntries();
}

void GenericServiceBootstrap::dropSubsystem()
{
    if (!m_wsSubsystem.isNull()) {
        m_wsSubsystem->uninitializeSystem();
        m_wsSubsystem = nullptr;
    }
}

void GenericServiceBootstrap::releaseOwnEntries()
{
    if (!m_publishedConnectionManager.isNull()) {
        ApplicationServices::unregisterService(m_publishedConnectionManager);
    }
    m_publishedConnectionManager = nullptr;
}

bool GenericServiceBootstrap::shutdown()
{
    if (!m_isStarted) {
        return true;
    }
    notifications->ServiceShutdown.notify(this);
    if (!shutdownImpl()) {
        SFW_SERVICE_LOG(Poco::Message::PRIO_ERROR, "Service shutdown failed");
        return false;
    }
    dropSubsystem();
    releaseOwnEntries();
    m_isStarted = false;
    return true;
}

}  // namespace Service
}  // namespace Wexa
