/*
 * Tracks whether a set of named services is available and reports changes through
 * HandleMicroServicesAvailable. Names are registered with addServiceToMonitor; startup then
 * attaches delegates to the service handlers and runs a first evaluation, which later registration
 * events repeat. The result is held as one bit per service, so that an event that changes no bit
 * is not reported. Subscriptions carry the listener's hex id, by which their notifications are
 * recognised, and shutdown removes them. _mutexServices guards the service map and the
 * subscription list; delegates are added and removed outside it.
 */
#include "sfw/client/ServiceListener.h"

#include "ClientLog.h"

#include "sfw/client/ClientLib.h"
#include "sfw/client/IClientLibInterface.h"
#include "sfw/rest/Command/UrlPath.h"

#include <Poco/Delegate.h>
#include <Poco/Exception.h>
#include <Poco/URI.h>

#include <algorithm>
#include <cstdio>

namespace Wexa::Client {

namespace {

// Writes lower-case digits without padding, so 42 gives 0x2a. The longest result, 0xffff, needs
// seven bytes with its terminator and fits the buffer.
std::string hexId(uint16_t id)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(id));
    return text;
}

// Sets or clears one position: setting position 1 in 0b101 gives 0b111, clearing position 0 gives
// 0b100. A position past the limit leaves the bits alone, since shifting a 32-bit value by 32 or
// more is undefined.
uint32_t withBit(uint32_t bits, size_t position, bool set)
{
    if (position >= ServiceListener::maxTrackedServices) {
        return bits;
    }
    const uint32_t bit = uint32_t{1} << position;
    return set ? (bits | bit) : (bits & ~bit);
}

const char* const addMonitorSignature = "void Wexa::Client::ServiceListener::addServiceToMonitor(const string&, bool)";
const char* const evaluationSignature =
    "void Wexa::Client::ServiceListener::HandleMicroServiceRegistrationChangedInternal(const "
    "Wexa::Client::ServiceHandler::ServiceRegistrationEventData_t&)";

} // namespace

ServiceListener::ServiceListener(IClientLibInterface* clientlib, uint16_t functionId)
    : _clientlib(clientlib), _uniqueId(functionId), _uniqueIdAsHexString(hexId(functionId))
{
}

ServiceListener::~ServiceListener()
{
    // Destroyed without shutdown: off the handlers' events first, so that
    // none of them calls into the freed listener.
    try {
        detach();
    } catch (...) {
    }
    std::lock_guard<std::recursive_mutex> lock(_mutexServices);
    _clientlib = nullptr;
    _servicesToListen.clear();
}

ServiceListener::subscriptions_t ServiceListener::subscriptions() const
{
    std::lock_guard<std::recursive_mutex> lock(_mutexServices);
    return _subscriptions;
}

// Adding a known name again only replaces its optional flag. Nothing is thrown or returned, so a
// refused name shows at most in the log.
void ServiceListener::addServiceToMonitor(const std::string& service, bool optional)
{
    if (_clientlib == nullptr) {
        return;
    }
    try {
        if (_clientlib->getServiceHandler(service).isNull()) {
            SFW_CLIENT_WARNING(addMonitorSignature << ": service handler not found for service " << service);
            return;
        }
        std::lock_guard<std::recursive_mutex> lock(_mutexServices);
        if (_disposing) {
            return;
        }
        // Each service takes one bit of a 32-bit pattern, hence the limit. The count check still
        // lets a known name change its flag when the map is full.
        if (_servicesToListen.size() >= maxTrackedServices && _servicesToListen.count(service) == 0) {
            SFW_CLIENT_ERROR(addMonitorSignature << ": more than " << maxTrackedServices
                                                 << " services cannot be monitored, refused " << service);
            return;
        }
        _servicesToListen[service] = optional;
        // A service's bit is its position in the map, so a new name can shift the bits of others
        // while the stored pattern keeps the old layout. The new service also has no delegates of
        // this listener until startup runs again.
        if (_started) {
            SFW_CLIENT_WARNING(addMonitorSignature
                               << " should not be called after a service listener has already been started. This may "
                                  "result in inconsistent service data!");
        }
    } catch (const Poco::Exception& e) {
        SFW_CLIENT_ERROR(addMonitorSignature << " - exception: " << e.displayText());
    } catch (...) {
    }
}

// Attaches to the monitored handlers, then evaluates once by hand, so that services which were
// available beforehand are reported without waiting for an event.
void ServiceListener::startup()
{
    {
        std::lock_guard<std::recursive_mutex> lock(_mutexServices);
        _disposing = false;
    }
    MultiThreadingObject::startup();
    try {
        ServiceHandler* last = nullptr;
        // The handlers are collected under the lock and attached outside it:
        // an event delivery holds its delegate's lock while it takes ours.
        std::vector<std::string> names;
        {
            std::lock_guard<std::recursive_mutex> lock(_mutexServices);
            for (const auto& entry : _servicesToListen) {
                names.push_back(entry.first);
            }
        }
        for (const std::string& name : names) {
            ServiceHandler::Ptr handler = _clientlib->getServiceHandler(name);
            if (handler.isNull()) {
                // Stops the attaching: handlers reached before keep their delegates, the first
                // evaluation is skipped, and _started is still set below.
                throw Poco::NotFoundException("no handler for " + name);
            }
            // Attaching twice (a repeated startup) must not double the calls.
            handler->SocketDataAvailable -= Poco::delegate(this, &ServiceListener::HandleServiceHandlerNotificationInternal);
            handler->MicroServiceRegistrationChanged -=
                Poco::delegate(this, &ServiceListener::HandleMicroServiceRegistrationChangedInternal);
            handler->SocketDataAvailable += Poco::delegate(this, &ServiceListener::HandleServiceHandlerNotificationInternal);
            handler->MicroServiceRegistrationChanged +=
                Poco::delegate(this, &ServiceListener::HandleMicroServiceRegistrationChangedInternal);
            last = handler.get();
        }
        if (last == nullptr) {
            SFW_CLIENT_ERROR("ServiceListener::startup" << " - ServiceListener " << _uniqueIdAsHexString
                                                        << " does not listen to any service handler");
        } else {
            HandleMicroServiceRegistrationChangedInternal(last, ServiceRegistrationEventData_t{last});
        }
    } catch (const Poco::Exception& e) {
        SFW_CLIENT_ERROR("ServiceListener::startup" << " - ServiceListener " << _uniqueIdAsHexString << " - exception: "
                                                    << e.displayText());
    }
    std::lock_guard<std::recursive_mutex> lock(_mutexServices);
    _started = true;
}

// Asks the monitored handlers for their state, then treats the event as an arrival or a loss,
// depending on whether data.handler is available now. Take a, required, at bit 0 and b, optional,
// at bit 1, both up with 0b11 stored. If b leaves, the bits become 0b01 and the call is made with
// true again, as the required set is whole. If a leaves instead, the bits become 0b10 and the call
// is made with false; when a returns, 0b11 differs from 0b10 and gives true.
void ServiceListener::HandleMicroServiceRegistrationChangedInternal(const void*,
                                                                    const ServiceRegistrationEventData_t& data)
{
    if (_clientlib == nullptr || data.handler == nullptr) {
        return;
    }
    try {
        uint32_t bits = _lastNotificationStateEnum;
        bool allRequired = true;
        {
            std::lock_guard<std::recursive_mutex> lock(_mutexServices);
            size_t position = 0;
            for (const auto& entry : _servicesToListen) {
                ServiceHandler::Ptr handler = _clientlib->getServiceHandler(entry.first);
                const bool available = !handler.isNull() && handler->isAvailable();
                // A missing handler ends the evaluation even for an optional service. The throw
                // comes before anything is stored, so the last state stands.
                if (handler.isNull() || (!available && !entry.second)) {
                    allRequired = false;
                    SFW_CLIENT_DEBUG(evaluationSignature << ": " << _uniqueIdAsHexString << ": service not available "
                                                         << entry.first);
                    if (handler.isNull()) {
                        throw Poco::NotFoundException("no handler for " + entry.first);
                    }
                }
                bits = withBit(bits, position, available);
                ++position;
            }
        }
        if (data.handler->isAvailable()) {
            // Equal bits mean that a repeated event brought nothing new. While a required service
            // is missing nothing is stored either: if b arrives with a still down and then leaves,
            // the bits are back at the stored value and no call is made.
            if (!allRequired || bits == _lastNotificationStateEnum) {
                return;
            }
            _lastNotificationState = Available;
            _lastNotificationStateEnum = bits;
            SFW_CLIENT_INFO("All micro services became available, fctID: " << _uniqueIdAsHexString);
            HandleMicroServicesAvailable(true);
            return;
        }
        const std::string name = data.handler->getServiceName();
        bool optional = false;
        {
            std::lock_guard<std::recursive_mutex> lock(_mutexServices);
            const auto found = _servicesToListen.find(name);
            if (found != _servicesToListen.end()) {
                optional = found->second;
                // The loop above may have read this handler as available just before it went down;
                // clearing its bit brings the pattern in line with the later check.
                bits = withBit(bits, static_cast<size_t>(std::distance(_servicesToListen.begin(), found)), false);
            }
        }
        if (bits == _lastNotificationStateEnum) {
            return;
        }
        _lastNotificationStateEnum = bits;
        if (!optional) {
            // A further required service going down is stored but not reported: with two required
            // services, 0b11 to 0b10 gives one call with false, and 0b10 to 0b00 gives none.
            if (_lastNotificationState == Unavailable) {
                return;
            }
            _lastNotificationState = Unavailable;
            SFW_CLIENT_INFO("At least one micro service (" << name << ") became unavailable, fctId:"
                                                           << _uniqueIdAsHexString);
            HandleMicroServicesAvailable(false);
        } else {
            // While a required service is missing, losing an optional one changes only the stored
            // bits.
            if (!allRequired) {
                return;
            }
            SFW_CLIENT_INFO("Optional micro service " << name << " became unavailable, fctId:" << _uniqueIdAsHexString);
            HandleMicroServicesAvailable(true);
        }
    } catch (const Poco::Exception& e) {
        SFW_CLIENT_ERROR("ServiceListener::HandleMicroServiceRegistrationChangedInternal" << " - exception: "
                                                                                          << e.displayText());
    } catch (...) {
    }
}

// A handler's event reaches the listeners attached to it, and the fragment picks out the one that
// is meant. The texts are compared exactly, so listener 42 accepts 0x2a but not 0x2A.
void ServiceListener::HandleServiceHandlerNotificationInternal(const void*, const ServiceHandlerNotificationData_t& data)
{
    if (data.additionalFragment != _uniqueIdAsHexString) {
        return;
    }
    try {
        HandleServiceHandlerNotification(data);
    } catch (const Poco::Exception& e) {
        SFW_CLIENT_ERROR("ServiceListener::HandleServiceHandlerNotificationInternal" << " - exception: "
                                                                                     << e.displayText());
    }
}

void ServiceListener::HandleMicroServicesAvailableSync(bool available)
{
    SFW_CLIENT_WARNING("void Wexa::Client::ServiceListener::HandleMicroServicesAvailableSync(bool)" << (available ? 1 : 0));
    HandleMicroServicesAvailable(available);
}

// Skips the fragment check of the Internal variant and catches nothing, so an exception reaches
// the caller.
void ServiceListener::HandleServiceHandlerNotificationSync(const ServiceHandlerNotificationData_t& data)
{
    HandleServiceHandlerNotification(data);
}

// Returns the subscriber URI given by the service's handler, or an empty string on a refusal or
// exception. The service name is taken from the finished query and must already be monitored.
std::string ServiceListener::addSubscription(const std::string& url, const std::string& fields, uint8_t expansionLevel,
                                             const std::string& filter, bool autosubscribe)
{
    if (url.empty() || _clientlib == nullptr || Disposing()) {
        return {};
    }
    try {
        const std::string query = ClientLib::createQuery(url, fields, expansionLevel, filter);
        const std::string service = Wexa::Command::UrlPath(Poco::URI(query)).getService();
        ServiceHandler::Ptr handler = _clientlib->getServiceHandler(service);
        std::lock_guard<std::recursive_mutex> lock(_mutexServices);
        // Checked under the lock that detach takes to set the flag. A subscription is thus either
        // recorded before detach goes on, and then removed by shutdown, or refused here.
        if (_disposing) {
            return {};
        }
        if (_servicesToListen.count(service) == 0) {
            SFW_CLIENT_ERROR("ServiceListener::addSubscription"
                             << ": ServiceListener " << _uniqueIdAsHexString << " subscribed to URI " << query
                             << " without having subscribed to proper service handler or service may have shut down!");
            return {};
        }
        if (handler.isNull() || !handler->isAvailable()) {
            SFW_CLIENT_ERROR("ServiceListener::addSubscription"
                             << ": ServiceListener " << _uniqueIdAsHexString << " cannot perform subscription to "
                             << query << ": no handler found with name " << service << " or handler not available");
            return {};
        }
        const std::string subscriberUri = handler->addSubscription(query, _uniqueIdAsHexString, autosubscribe);
        if (!subscriberUri.empty()) {
            _subscriptions.push_back(subscriberUri);
        }
        return subscriberUri;
    } catch (const Poco::Exception& e) {
        SFW_CLIENT_ERROR("ServiceListener::addSubscription" << ": ServiceListener " << _uniqueIdAsHexString
                                                            << " - exception: " << e.displayText());
    } catch (...) {
    }
    return {};
}

// Removes the subscription at the handler, then in the local list. The local entry goes even if
// the handler is missing or throws, so a vanished service leaves no entry behind.
void ServiceListener::removeSubscription(const std::string& subscriberUri)
{
    if (subscriberUri.empty() || _clientlib == nullptr) {
        return;
    }
    try {
        const std::string query = ClientLib::createQuery(subscriberUri, std::string(), 0, std::string());
        const std::string service = Wexa::Command::UrlPath(Poco::URI(query)).getService();
        ServiceHandler::Ptr handler = _clientlib->getServiceHandler(service);
        if (handler) {
            handler->removeSubscription(query);
        }
    } catch (...) {
    }
    std::lock_guard<std::recursive_mutex> lock(_mutexServices);
    const auto found = std::find(_subscriptions.begin(), _subscriptions.end(), subscriberUri);
    if (found != _subscriptions.end()) {
        _subscriptions.erase(found);
    }
}

// May run twice, in shutdown and again in the destructor, as removing a delegate that is not
// attached has no effect.
void ServiceListener::detach()
{
    std::vector<ServiceHandler::Ptr> handlers;
    {
        std::lock_guard<std::recursive_mutex> lock(_mutexServices);
        _disposing = true;
        if (_clientlib == nullptr) {
            return;
        }
        for (const auto& entry : _servicesToListen) {
            ServiceHandler::Ptr handler = _clientlib->getServiceHandler(entry.first);
            if (handler) {
                handlers.push_back(handler);
            }
        }
    }
    // Outside our lock: removing a delegate waits for its running delivery.
    for (auto handler : handlers) {
        handler->SocketDataAvailable -= Poco::delegate(this, &ServiceListener::HandleServiceHandlerNotificationInternal);
        handler->MicroServiceRegistrationChanged -=
            Poco::delegate(this, &ServiceListener::HandleMicroServiceRegistrationChangedInternal);
    }
}

// Detaches first, so that no event delivery can report services as available after the call with
// false. Subscriptions are removed next, and the base class is shut down after them.
void ServiceListener::shutdown()
{
    try {
        detach();
        HandleMicroServicesAvailable(false);
        for (;;) {
            std::string first;
            {
                std::lock_guard<std::recursive_mutex> lock(_mutexServices);
                if (_subscriptions.empty()) {
                    break;
                }
                first = _subscriptions.front();
            }
            removeSubscription(first);
            std::lock_guard<std::recursive_mutex> lock(_mutexServices);
            // Keeps the loop moving: removeSubscription returns early when _clientlib is null and
            // leaves the entry, which would then be met for ever.
            if (!_subscriptions.empty() && _subscriptions.front() == first) {
                _subscriptions.erase(_subscriptions.begin());
            }
        }
        MultiThreadingObject::shutdown();
        std::lock_guard<std::recursive_mutex> lock(_mutexServices);
        _started = false;
    } catch (const Poco::Exception& e) {
        SFW_CLIENT_ERROR("ServiceListener::shutdown" << " - exception: " << e.displayText());
    } catch (...) {
    }
}

} // namespace Wexa::Client
