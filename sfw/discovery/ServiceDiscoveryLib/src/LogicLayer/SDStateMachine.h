#ifndef SFW_DISCOVERY_LOGICLAYER_SDSTATEMACHINE_H
#define SFW_DISCOVERY_LOGICLAYER_SDSTATEMACHINE_H

// What the discovery does with each request of the registry and each entry
// received from the network. It keeps every discovery record of the node in
// two workloads: the aperiodic one, a time-ordered queue of records due for
// a send (first offers and their repetitions, the finds of a search, owed
// answers to other nodes' finds), and the periodic one, visited once a second
// (offers in their main phase or being withdrawn, services of other nodes
// until their TTL runs out). Two timer workers do the sending.
//
// Lock discipline: `m_workloadMutex` (not recursive) serialises every
// handler, every worker tick and `removeAllAnnouncedServices`, and stays
// held while the hub sends and while the registry is told of a change, so a
// subscriber must not call back into the discovery on that thread. The
// workers' timers are started under it but stopped only without it.

#include "DataLayer/SDService.h"
#include "DataLayer/SDServiceLookup.h"
#include "LogicLayer/TimebasedWorker.h"

#include <Poco/Clock.h>
#include <Poco/Mutex.h>
#include <Poco/Random.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace Wexa {
namespace ServiceDiscovery {

class SDCommunicationHub;

class SDStateMachine {
public:
    using AperiodicServicesContainer = std::multimap<Poco::Clock, SDService::Ptr>;
    using ServicesContainer = Wexa::ServiceDiscovery::ServicesContainer;
    // Whether a service that another node offers may enter this node's list.
    using RemoteOfferCheck = std::function<bool(const WexaServiceDescription&)>;

    enum WorkloadEvent_t {
        HTTP_PUT = 0,
        HTTP_DELETE = 1,
        HTTP_GET = 2,
        SOMEIP_FIND = 3,
        SOMEIP_OFFER = 4,
        SOMEIP_STOPOFFER = 5,
    };

    struct ExternalEvent {
        ExternalEvent(WorkloadEvent_t eventType, SDService::Ptr& eventService)
            : type(eventType), service(eventService)
        {
        }
        explicit ExternalEvent(const std::string& uuid) : type(HTTP_DELETE), localUuid(uuid) {}
        WorkloadEvent_t type;
        SDService::Ptr service;
        std::string localUuid;
    };

    // Timing of the announcements.
    static const int64_t InitialDelayMinMs = 0;
    static const int64_t InitialDelayMaxMs = 0;
    static const int64_t RepetitionBaseMs = 100;
    static const unsigned RepetitionsMax = 3;
    static const int64_t OnceDelayMs = 50;
    static const int64_t PeriodicIntervalMs = 1000;
    static const unsigned ShutdownSends = 3;
    static const int64_t ParkedIntervalMs = 2147483647;
    // Services of other nodes kept at most; beyond it new ones are refused,
    // the known ones are never pushed out. One node (its endpoint address,
    // the datagram's source) keeps at most MaxDiscoveredPerNode of them: a
    // node renews its services by offering again, and without a share of
    // its own one that offers many would hold every place for good.
    static const size_t MaxDiscoveredServices = 1024;
    static const size_t MaxDiscoveredPerNode = 256;

    explicit SDStateMachine(SDCommunicationHub& parent);
    virtual ~SDStateMachine();
    SDStateMachine(const SDStateMachine&) = delete;
    SDStateMachine& operator=(const SDStateMachine&) = delete;

    void start();
    void stop();
    bool isRunning() const { return m_running; }

    // Runs one event to completion on the calling thread. An event without
    // the record or id it needs throws Poco::InvalidArgumentException.
    bool onExternalEvent(ExternalEvent& event);

    // Installed by the registry. None installed: every offer of another
    // node is refused.
    void setRemoteOfferCheck(RemoteOfferCheck check);

    class AperiodicWorker : public TimebasedWorker<SDStateMachine, AperiodicServicesContainer> {
    public:
        AperiodicWorker(SDStateMachine& parent, int64_t intervalMs, AperiodicServicesContainer& workload,
            Poco::FastMutex& workloadMutex);
        void update() override;
        void unsafe_update() override;
        void onInterval(TickTimer& timer) override;
    };

    class PeriodicWorker : public TimebasedWorker<SDStateMachine, ServicesContainer> {
    public:
        PeriodicWorker(SDStateMachine& parent, int64_t intervalMs, ServicesContainer& workload,
            Poco::FastMutex& workloadMutex);
        void update() override;
        void unsafe_update() override;
        void onInterval(TickTimer& timer) override;
    };

    // For tests: the records of both workloads, in order, under the lock.
    void snapshot(ServicesContainer& out_aperiodic, ServicesContainer& out_periodic);

private:
    bool handlePUT(ExternalEvent& event);
    bool handleGET(ExternalEvent& event);
    bool handleDELETE(ExternalEvent& event);
    bool handleOFFER(ExternalEvent& event);
    bool handleFIND(ExternalEvent& event);
    bool handleSTOPOFFER(ExternalEvent& event);

    bool checkCapabilities(const WexaServiceDescription& description);
    bool removeAllAnnouncedServices();
    // Registry notification for a new discovered record; false (record not
    // kept) when the registry gave no id.
    bool unsafe_storeDiscovered(SDService::Ptr service, uint16_t instanceId);
    // Whether a new service of the record's node may be kept (its share and
    // the whole bound); asked before the check, which need not see an offer
    // that could not be kept.
    bool unsafe_roomForDiscovered(const SDService& record) const;

    bool unsafe_addAperiodicService(const SDService::Ptr& service);
    bool unsafe_removeAperiodicService(const SDService::Ptr& service);
    bool unsafe_addPeriodicService(const SDService::Ptr& service);
    bool unsafe_removePeriodicService(const SDService::Ptr& service);

    void unsafe_findServices(
        const ServiceIdentity& identity, ServicesContainer& out_aperiodic, ServicesContainer& out_periodic) const;
    ServicesContainer unsafe_aperiodicList() const;
    bool unsafe_findByUuid(const std::string& uuid, ServicesContainer& out_aperiodic, ServicesContainer& out_periodic);

    static ServiceIdentity nameIdentity(const SDService& service);
    static ServiceIdentity addressIdentity(const SDService& service);
    static uint16_t nextInstanceID(uint16_t highest);

    SDCommunicationHub& m_sdHub;
    Poco::Random m_rnd;
    std::atomic<bool> m_running;
    Poco::FastMutex m_workloadMutex;
    AperiodicServicesContainer m_aperiodicWorkload;
    ServicesContainer m_periodicWorkload;
    AperiodicWorker m_aperiodicWorker;
    PeriodicWorker m_periodicWorker;
    std::mutex m_checkMutex;
    RemoteOfferCheck m_remoteOfferCheck;
};

}  // namespace ServiceDiscovery
}  // namespace Wexa

#endif
