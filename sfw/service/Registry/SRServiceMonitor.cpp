#include "sfw/service/Registry/SRServiceMonitor.h"

#include "RegistryHttp.h"
#include "ServiceLog.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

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

// The state of the watch. The thread reaches the monitor (its events) only
// through `owner`, and only after it has found the watch not stopping: the
// destructor marks it stopping before the monitor goes, on its own thread
// (inside a listener, which the thread then returns from) or while it waits
// for the thread.
struct SRServiceMonitor::Watch {
    explicit Watch(Settings s, SRServiceMonitor& monitor) : settings(std::move(s)), owner(&monitor) {}

    void run();
    std::chrono::milliseconds onCheckInterval();
    bool checkServiceRegistry(Poco::Net::HTTPClientSession& session);
    void checkServiceEntries(Poco::Net::HTTPClientSession& session);
    std::chrono::milliseconds checkSRFailed();
    void raiseStatus(SRStatus status);
    bool stopping() const;
    UUIDList_t uuids() const;

    const Settings settings;
    SRServiceMonitor* const owner;

    mutable std::mutex listMutex;
    UUIDList_t serviceUUIDs;
    std::atomic<SRStatus> status{UNKNOWN};
    uint32_t retryCount = 0;  // the thread's own

    mutable std::mutex wakeMutex;
    std::condition_variable wake;
    bool stop = false;  // under wakeMutex
};

SRServiceMonitor::SRServiceMonitor() : SRServiceMonitor(Settings()) {}

SRServiceMonitor::SRServiceMonitor(Settings settings) : m_watch(std::make_shared<Watch>(std::move(settings), *this))
{
    monitorTrace("SRServiceMonitor", " Starting SRMonitor (" +
                                         std::to_string(m_watch->settings.period.count() / 1000) + "s period)");
    m_thread = std::thread([watch = m_watch] { watch->run(); });
}

SRServiceMonitor::~SRServiceMonitor()
{
    {
        std::lock_guard<std::mutex> lock(m_watch->wakeMutex);
        m_watch->stop = true;
    }
    m_watch->wake.notify_all();
    removeUUIDs();
    if (m_thread.joinable()) {
        if (m_thread.get_id() == std::this_thread::get_id()) {
            // Let go inside one of its own listeners: the thread cannot be
            // joined from itself; it ends once the listener returns, on the
            // watch it shares.
            m_thread.detach();
        } else {
            m_thread.join();
        }
    }
}

void SRServiceMonitor::addUUID(const std::string& uuid)
{
    {
        std::lock_guard<std::mutex> lock(m_watch->listMutex);
        m_watch->serviceUUIDs.push_back(uuid);
    }
    monitorTrace("addUUID", " Service id " + uuid + " added to SRMonitor.");
}

void SRServiceMonitor::removeUUID(const std::string& uuid)
{
    bool removed = false;
    {
        std::lock_guard<std::mutex> lock(m_watch->listMutex);
        auto& list = m_watch->serviceUUIDs;
        const auto it = std::find(list.begin(), list.end(), uuid);
        if (it != list.end()) {
            list.erase(it);
            removed = true;
        }
    }
    if (removed) {
        monitorTrace("removeUUID", " Service id " + uuid + " removed from SRMonitor.");
    }
}

void SRServiceMonitor::removeUUIDs()
{
    std::lock_guard<std::mutex> lock(m_watch->listMutex);
    m_watch->serviceUUIDs.clear();
}

SRServiceMonitor::UUIDList_t SRServiceMonitor::uuids() const
{
    return m_watch->uuids();
}

SRServiceMonitor::SRStatus SRServiceMonitor::status() const
{
    return m_watch->status.load();
}

SRServiceMonitor::UUIDList_t SRServiceMonitor::Watch::uuids() const
{
    std::lock_guard<std::mutex> lock(listMutex);
    return serviceUUIDs;
}

bool SRServiceMonitor::Watch::stopping() const
{
    std::lock_guard<std::mutex> lock(wakeMutex);
    return stop;
}

void SRServiceMonitor::Watch::run()
{
    auto delay = settings.firstCheck;
    while (true) {
        {
            std::unique_lock<std::mutex> lock(wakeMutex);
            if (wake.wait_for(lock, delay, [this] { return stop; })) {
                return;
            }
        }
        try {
            delay = onCheckInterval();
        } catch (const std::exception& e) {
            // A listener's fault must not end the watch.
            SFW_SERVICE_LOG(Poco::Message::PRIO_ERROR, monitorPrefix + "onCheckInterval caught " + e.what());
            delay = settings.period;
        }
    }
}

std::chrono::milliseconds SRServiceMonitor::Watch::onCheckInterval()
{
    monitorTrace("onCheckInterval", "");
    const auto session = sfw_service::openRegistrySession(settings.endpoint, false);
    if (!checkServiceRegistry(*session)) {
        return checkSRFailed();
    }
    if (!uuids().empty()) {
        checkServiceEntries(*session);
    }
    return settings.period;
}

bool SRServiceMonitor::Watch::checkServiceRegistry(Poco::Net::HTTPClientSession& session)
{
    try {
        const int code = headStatus(session, "/");
        monitorTrace("checkServiceRegistry", " Check for Service Registry, result: " + std::to_string(code));
        if (code != Poco::Net::HTTPResponse::HTTP_OK) {
            monitorTrace("checkServiceRegistry",
                         " ServiceRegistry unavailable. (retry count: " + std::to_string(retryCount) + ")");
            return false;
        }
    } catch (const Poco::Exception&) {
        return false;
    }
    if (status.load() != REACHABLE) {
        raiseStatus(REACHABLE);
    }
    return true;
}

std::chrono::milliseconds SRServiceMonitor::Watch::checkSRFailed()
{
    monitorTrace("checkSRFailed", " ServiceRegistry unavailable. (retry count: " + std::to_string(retryCount) + ")");
    ++retryCount;
    if (retryCount < settings.retryLimit) {
        status = UNKNOWN;
        return settings.retryDelay;
    }
    retryCount = 0;
    raiseStatus(UNREACHABLE);
    monitorTrace("checkSRFailed", " ServiceRegistry N_ReadSR_Retry reached.");
    return settings.failedDelay;
}

void SRServiceMonitor::Watch::raiseStatus(SRStatus raised)
{
    status = raised;
    if (!stopping()) {
        owner->ServiceRegistryStatus.notify(nullptr, raised);
    }
}

void SRServiceMonitor::Watch::checkServiceEntries(Poco::Net::HTTPClientSession& session)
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
            const int code = headStatus(session, "/" + sfw_service::encodeRegistryComponent(uuid));
            monitorTrace("checkServiceEntries", " Service check for " + uuid + " result: " + std::to_string(code));
            if (code == Poco::Net::HTTPResponse::HTTP_OK || code == Poco::Net::HTTPResponse::HTTP_FOUND ||
                code == Poco::Net::HTTPResponse::HTTP_TEMPORARY_REDIRECT) {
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
        std::lock_guard<std::mutex> lock(listMutex);
        for (const auto& uuid : gone) {
            const auto it = std::find(serviceUUIDs.begin(), serviceUUIDs.end(), uuid);
            // One removed meanwhile by its owner is no news to anybody.
            if (it != serviceUUIDs.end()) {
                serviceUUIDs.erase(it);
                removed.push_back(uuid);
            }
        }
    }
    for (auto& uuid : removed) {
        // A listener may have let the monitor go: nothing more is raised.
        if (stopping()) {
            break;
        }
        monitorTrace("checkServiceEntries", " Remove id " + uuid + " from SRMonitor.");
        // Every identifier is reported, whatever an earlier listener threw.
        try {
            owner->ServiceEntryGone.notify(nullptr, uuid);
        } catch (const std::exception& e) {
            SFW_SERVICE_LOG(Poco::Message::PRIO_ERROR, monitorPrefix + "ServiceEntryGone listener threw: " + e.what());
        }
    }
}

}  // namespace Service
}  // namespace Wexa
