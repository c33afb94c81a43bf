#ifndef SFW_SERVICE_GENERICSERVICEBOOTSTRAP_H
#define SFW_SERVICE_GENERICSERVICEBOOTSTRAP_H

// The start-up template of a framework service. A service derives from it
// and fills in its hooks; the template makes sure the process has a client
// connection manager, builds the websocket subsystem around the service's
// subscription trigger, installs an error handler for exceptions that
// escape Poco's threads, runs the service's start and stop hooks in a
// fixed order and announces start and stop through ServiceNotifications.
//
// The owner calls startup(), shutdown() and the destructor one at a time,
// and stops a started service with shutdown() before destroying it: the
// destructor cannot call the hooks of a derived part that is already gone,
// so it only takes the template's own parts down. A started service refuses
// a second startup(). A failed start puts back everything it changed (the
// error handler that was installed before included); stopping withdraws
// only the locator entries this bootstrap made.

#include "sfw/service/SubscriptionHandling/SubscriptionTrigger.h"

#include <Poco/BasicEvent.h>
#include <Poco/ErrorHandler.h>
#include <Poco/SharedPtr.h>

namespace Wexa {
namespace Net {
class ClientConnectionManager;
}

namespace Util {

class SimpleErrorHandler : public Poco::ErrorHandler {
public:
    void exception(const Poco::Exception& exc) override;
    using Poco::ErrorHandler::exception;

    // Poco's own handler, installed until somebody sets another.
    static Poco::ErrorHandler* pocoDefaultHandler() { return defaultHandler(); }
};

}  // namespace Util

namespace Service {

class WebsocketSubsystem;

class ServiceNotifications {
public:
    Poco::BasicEvent<void, Poco::FastMutex> ServiceStartup;
    Poco::BasicEvent<void, Poco::FastMutex> ServiceShutdown;
};

class GenericServiceBootstrap {
public:
    GenericServiceBootstrap();
    virtual ~GenericServiceBootstrap();
    GenericServiceBootstrap(const GenericServiceBootstrap&) = delete;
    GenericServiceBootstrap& operator=(const GenericServiceBootstrap&) = delete;

    // False (with a line that says why) when the service is started
    // already, has no subscription trigger, another service of the process
    // holds the websocket subscriptions, or startupImpl() fails.
    bool startup();
    // True also when the service was not started.
    bool shutdown();
    bool isStarted() const { return m_isStarted; }

    Poco::SharedPtr<ServiceNotifications> getNotifications() const { return notifications; }
    Poco::SharedPtr<WebsocketSubsystem> getWebsocketSubsystem() const { return m_wsSubsystem; }

protected:
    virtual bool startupImpl() = 0;
    virtual bool shutdownImpl() = 0;
    virtual SubscriptionTrigger::Ptr createSubscriptionInterface() = 0;
    virtual Poco::SharedPtr<Net::ClientConnectionManager> createClientConnectionManager();

private:
    void undoStart(Poco::ErrorHandler* previousHandler);
    void releaseOwnEntries();
    void dropSubsystem();

    bool m_isStarted = false;
    Poco::SharedPtr<WebsocketSubsystem> m_wsSubsystem;
    Poco::SharedPtr<ServiceNotifications> notifications;
    Poco::ErrorHandler* m_errorHandler = nullptr;
    Poco::SharedPtr<Net::ClientConnectionManager> m_publishedConnectionManager;
    bool m_publishedNotifications = false;
};

}  // namespace Service
}  // namespace Wexa

#endif
