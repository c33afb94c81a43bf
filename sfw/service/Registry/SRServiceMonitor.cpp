#include "sfw/service/Registry/SRServiceMonitor.h"

#include "RegistryHttp.h"
#include "ServiceLog.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>

#include <algorithm>

namespace Wexa {
namespace Service {

namespace {

const std::string monitorPrefix = "SRServiceMonitor::";

void monitorTrace(const std::string& operation, const std::string& text)
{
    SFW_SERVICE_LOG(Poco::Message::PRIO_TRACE, monitorPrefix + operation + text);
}

// HEAD on a fresh connection (HTTP/1.0, no keep-alive); the status.
int headStatus(Poco::Net::HTTPClientSession& session, const std::string& target)
{
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_HEAD, target, Poco::Net::HTTPMessage::HTTP_1_0);
    sfw_service::ExchangeDeadline deadline(session);
    session.sendRequest(request);
    deadline.watch(session);
    Poco::Net::HTTPResponse response;
    session.receiveResponse(response);
    return static_cast<int>(response.getStatus());
}

}  // namespace

SRServiceMonitor::SRServiceMonitor() : SRServiceMonitor(Settings()) {}

SRServiceMonitor::SRServiceMonitor(Settings settings) : m_settings(std::move(settings))
{
    monitorTrace("SRServiceMonitor", " Starting SRMonitor (" + std::to_string(m_settings.period.count() / 1000) +
                                         "s period)");
    m_thread = std::thread([this] { run(); });
}

SRServiceMonitor::~SRServiceMonitor()
{
    {
        std::lock_guard<std::mutex> lock(m_wakeMutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
    removeUUIDs();
}

void SRServiceMonitor::addUUID(const std::string& uuid)
{
    {
        std::lock_guard<std::mutex> lock(m_listMutex);
        m_serviceUUIDs.push_back(uuid);
    }
    monitorTrace("addUUID", " Service id " + uuid + " added to SRMonitor.");
}

void SRServiceMonitor::removeUUID(const std::string& uuid)
{
    bool removed = false;
    {
        std::lock_guard<std::mutex> lock(m_listMutex);
        const auto it = std::find(m_serviceUUIDs.begin(), m_serviceUUIDs.end(), uuid);
        if (it != m_serviceUUIDs.end()) {
            m_serviceUUIDs.erase(it);
            removed = true;
        }
    }
    if (removed) {
        monitorTrace("removeUUID", " Service id " + uuid + " removed from SRMonitor.");
    }
}

void SRServiceMonitor::removeUUIDs()
{
    std::lock_guard<std::mutex> lock(m_listMutex);
    m_serviceUUIDs.clear();
}

SRServiceMonitor::UUIDList_t SRServiceMonitor::uuids() const
{
    std::lock_guard<std::mutex> lock(m_listMutex);
    return m_serviceUUIDs;
}

bool SRServiceMonitor::stopping() const
{
    std::lock_guard<std::mutex> lock(m_wakeMutex);
    return m_stopping;
}

void SRServiceMonitor::run()
{
    auto delay = m_settings.firstCheck;
    while (true) {
        {
            std::unique_lock<std::mutex> lock(m_wakeMutex);
            if (m_wake.wait_for(lock, delay, [this] { return m_stopping; })) {
                return;
            }
        }
        try {
            delay = onCheckInterval();
        } catch (const std::exception& e) {
            // A listener's fault must not end the watch.
            SFW_SERVICE_LOG(Poco::Message::PRIO_ERROR, monitorPrefix + "onCheckInterval caught " + e.what());
            delay = m_settings.period;
        }
    }
}

std::chrono::milliseconds SRServiceMonitor::onCheckInterval()
{
    monitorTrace("onCheckInterval", "");
    const auto session = sfw_service::openRegistrySession(m_settings.endpoint, false);
    if (!checkServiceRegistry(*session)) {
        return checkSRFailed();
    }
    if (!uuids().empty()) {
        checkServiceEntries(*session);
    }
    return m_settings.period;
}

bool SRServiceMonitor::checkServiceRegistry(Poco::Net::HTTPClientSession& session)
{
    try {
        const int status = headStatus(session, "/");
        monitorTrace("checkServiceRegistry", " Check for Service Registry, result: " + std::to_string(status));
        if (status != Poco::Net::HTTPResponse::HTTP_OK) {
            monitorTrace("checkServiceRegistry",
                         " ServiceRegistry unavailable. (retry count: " + std::to_string(m_retryCount) + ")");
            return false;
        }
    } catch (const Poco::Exception&) {
        return false;
    }
    if (m_SRStatus.load() != REACHABLE) {
        raiseStatus(REACHABLE);
    }
    return true;
}

std::chrono::milliseconds SRServiceMonitor::checkSRFailed()
{
    monitorTrace("checkSRFailed", " ServiceRegistry unavailable. (retry count: " + std::to_string(m_retryCount) + ")");
    ++m_retryCount;
    if (m_retryCount < m_settings.retryLimit) {
        m_SRStatus = UNKNOWN;
        return m_settings.retryDelay;
    }
    m_retryCount = 0;
    raiseStatus(UNREACHABLE);
    monitorTrace("checkSRFailed", " ServiceRegistry N_ReadSR_Retry reached.");
    return m_settings.failedDelay;
}

void SRServiceMonitor::raiseStatus(SRStatus status)
{
    m_SRStatus = status;
    ServiceRegistryStatus.notify(nullptr, status);
}

void SRServiceMonitor::checkServiceEntries(Poco::Net::HTTPClientSession& session)
{
    // The list is not held across the requests: callers that add or remove
    // identifiers do not wait for the registry.
    const auto watched = uuids();
    UUIDList_t gone;
    try {
        for (const auto& uuid : watched) {
            if (stopping()) {
                break;
            }
            const int status = headStatus(session, "/" + sfw_service::encodeRegistryComponent(uuid));
            monitorTrace("checkServiceEntries",
                         " Service check for " + uuid + " result: " + std::to_string(status));
            if (status == Poco::Net::HTTPResponse::HTTP_OK || status == Poco::Net::HTTPResponse::HTTP_FOUND ||
                status == Poco::Net::HTTPResponse::HTTP_TEMPORARY_REDIRECT) {
                continue;
            }
            SFW_SERVICE_LOG(Poco::Message::PRIO_INFORMATION, monitorPrefix + "checkServiceEntries Service with id " +
                                                                 uuid + " not found in service registry.");
            gone.push_back(uuid);
        }
    } catch (const Poco::Exception& e) {
        // The registry went away in the middle; what was found so far still
        // counts, the rest waits for the next check.
        SFW_SERVICE_LOG(Poco::Message::PRIO_WARNING,
                        monitorPrefix + "checkServiceEntries interrupted: " + e.displayText());
    }

    UUIDList_t removed;
    {
        std::lock_guard<std::mutex> lock(m_listMutex);
        for (const auto& uuid : gone) {
            const auto it = std::find(m_serviceUUIDs.begin(), m_serviceUUIDs.end(), uuid);
            // One removed meanwhile by its owner is no news to anybody.
            if (it != m_serviceUUIDs.end()) {
                m_serviceUUIDs.erase(it);
                removed.push_back(uuid);
            }
        }
    }
    for (auto& uuid : removed) {
        monitorTrace("checkServiceEntries", " Remove id " + uuid + " from SRMonitor.");
        // Every identifier is reported, whatever an earlier listener threw.
        try {
            ServiceEntryGone.notify(nullptr, uuid);
        } catch (const std::exception& e) {
            SFW_SERVICE_LOG(Poco::Message::PRIO_ERROR, monitorPrefix + "ServiceEntryGone listener threw: " + e.what());
        }
    }
}

}  // namespace Service
}  // namespace Wexa
