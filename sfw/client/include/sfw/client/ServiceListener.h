#pragma once

// The base through which an application watches a set of framework services
// (each required or optional) and subscribes to their resources. Every
// subscription carries the listener's id ("0x" and its function id in
// hexadecimal) as fragment, so each listener receives only its own
// notifications although listeners share handlers. Up to 32 services are
// tracked by bit in the availability word.

#include "sfw/client/MultiThreadingObject.h"
#include "sfw/client/ServiceHandler.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace Wexa::Client {

class IClientLibInterface;

class ServiceListener : public MultiThreadingObject {
public:
    enum NotificationStates { Unknown = 0, Available = 1, Unavailable = 2 };
    using subscriptions_t = std::vector<std::string>;
    static constexpr size_t maxTrackedServices = 32;

    ServiceListener(IClientLibInterface* clientlib, uint16_t functionId);
    ~ServiceListener() override;

    void addServiceToMonitor(const std::string& service, bool optional);
    void startup() override;
    void shutdown() override;
    std::string addSubscription(const std::string& url, const std::string& fields, uint8_t expansionLevel,
                                const std::string& filter, bool autosubscribe);
    void removeSubscription(const std::string& subscriberUri);

    uint16_t getUniqueId() const { return _uniqueId; }
    const std::string& getUniqueIdAsHexString() const { return _uniqueIdAsHexString; }
    NotificationStates getLastNotificationState() const { return _lastNotificationState; }
    uint32_t getLastNotificationStateBits() const { return _lastNotificationStateEnum; }
    subscriptions_t subscriptions() const;

    void HandleMicroServiceRegistrationChangedInternal(const void* sender, const ServiceRegistrationEventData_t& data);
    void HandleServiceHandlerNotificationInternal(const void* sender, const ServiceHandlerNotificationData_t& data);
    void HandleMicroServicesAvailableSync(bool available);
    void HandleServiceHandlerNotificationSync(const ServiceHandlerNotificationData_t& data);

protected:
    // The application's callbacks; the defaults do nothing.
    virtual void HandleMicroServicesAvailable(bool) {}
    virtual void HandleServiceHandlerNotification(const ServiceHandlerNotificationData_t&) {}

private:
    void detach();

    IClientLibInterface* _clientlib;
    std::map<std::string, bool> _servicesToListen;
    subscriptions_t _subscriptions;
    mutable std::recursive_mutex _mutexServices;
    NotificationStates _lastNotificationState = Unknown;
    uint32_t _lastNotificationStateEnum = 0;
    bool _started = false;
    bool _disposing = false;
    const uint16_t _uniqueId;
    const std::string _uniqueIdAsHexString;
};

} // namespace Wexa::Client
