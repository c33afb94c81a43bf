/*
 * Offers the library's public calls and forwards them to one SDCommunicationHub, which does the
 * work. It adds a running flag that makes startup() and shutdown() repeatable, and it turns
 * invalid-argument exceptions from the service calls into a logged false. Other exceptions pass
 * through to the caller.
 */
#include "ServiceDiscovery.h"

#include "LogicLayer/SDCommunicationHub.h"

#include "DataLayer/SdLog.h"

#include <Poco/Exception.h>

namespace Wexa {
namespace ServiceDiscovery {

ServiceDiscovery::ServiceDiscovery() : m_isRunning(false), m_sdHub(new SDCommunicationHub(*this)) {}

// The hub is stopped before the reference to it is given up.
ServiceDiscovery::~ServiceDiscovery()
{
    shutdown();
    m_sdHub = nullptr;
}

bool ServiceDiscovery::startup(const Poco::Net::IPAddress& externalIP)
{
    if (m_isRunning) {
        SD_WARNING("ServiceDiscovery is already running.");
        return true;
    }
    // A failed start leaves the flag false, so startup() can be tried again and shutdown() will
    // not stop the hub.
    m_isRunning = m_sdHub->start(externalIP);
    return m_isRunning;
}

bool ServiceDiscovery::shutdown()
{
    if (!m_isRunning) {
        return true;
    }
    m_sdHub->stop();
    m_isRunning = false;
    return true;
}

bool ServiceDiscovery::addService(const WexaServiceDescription& serviceDescription)
{
    try {
        // Building the record is inside the try because a refused description is meant to end as
        // false, too.
        SDService::Ptr record = new SDService(serviceDescription);
        return m_sdHub->addService(record);
    } catch (const Poco::InvalidArgumentException& e) {
        SD_ERROR("ServiceDiscovery failed to add Service due to " << e.name() << " - " << e.message());
        return false;
    }
}

bool ServiceDiscovery::findService(const WexaServiceDescription& serviceDescription)
{
    try {
        // Only the name goes into the search record; the other fields of the description are
        // ignored.
        SDService::Ptr record = new SDService(serviceDescription.getName());
        return m_sdHub->findService(record);
    } catch (const Poco::InvalidArgumentException& e) {
        SD_ERROR("ServiceDiscovery failed to find Service due to " << e.name() << " - " << e.message());
        return false;
    }
}

bool ServiceDiscovery::removeService(const std::string& uuid)
{
    try {
        return m_sdHub->removeService(uuid);
    } catch (const Poco::InvalidArgumentException& e) {
        SD_ERROR("ServiceDiscovery failed to remove Service due to " << e.name() << " - " << e.message());
        return false;
    }
}

void ServiceDiscovery::setRemoteOfferCheck(RemoteOfferCheck check)
{
    m_sdHub->setRemoteOfferCheck(std::move(check));
}

}  // namespace ServiceDiscovery
}  // namespace Wexa
