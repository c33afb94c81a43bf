#ifndef SFW_DISCOVERY_LOGICLAYER_SDCOMMUNICATIONHUB_H
#define SFW_DISCOVERY_LOGICLAYER_SDCOMMUNICATIONHUB_H

// The centre of the discovery engine: it owns the state machine, the
// multicast sender and receiver, the request handler with its queue and
// thread, and the datagram buffers. It turns the facade's calls into state
// machine events, packs announced records into datagrams of at most 1212
// bytes (services on ports 47000-49151 into the internal list, sent only on
// link-local interfaces), hands received datagrams to the request handler
// and checks each received find and offer before the state machine sees it.
//
// Threads: the receiver's thread only enqueues (at most `MaxQueuedDatagrams`
// wait; beyond that datagrams are dropped and counted). The request handler
// thread runs the received-entry checks. `announce` runs with the state
// machine's workload lock held, which is what serialises the buffers and
// the session counter.

#include "DataLayer/SDPacketBuilder.h"
#include "DataLayer/SDService.h"
#include "LogicLayer/SDRequestHandler.h"
#include "LogicLayer/SDStateMachine.h"
#include "Multicast/MulticastReceiver.h"
#include "Multicast/MulticastSender.h"
#include "ServiceDiscovery.h"

#include "OEMDispatcherBindingDefinitions.h"

#include <Poco/MemoryPool.h>
#include <Poco/MemoryStream.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/Net/NetworkInterface.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Notification.h>
#include <Poco/NotificationQueue.h>
#include <Poco/Thread.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace Wexa {
namespace ServiceDiscovery {

class SDCommunicationHub {
public:
    struct InternalPortRange_t {
        const uint32_t lowerBoundary;
        const uint32_t upperBoundary;
    };

    class SDMessageNotification : public Poco::Notification {
    public:
        explicit SDMessageNotification(const Multicast::MulticastReceiver::MulticastDataPtr& msg) : m_msg(msg) {}
        const Multicast::MulticastReceiver::MulticastDataPtr& getMsg() const { return m_msg; }

    private:
        Multicast::MulticastReceiver::MulticastDataPtr m_msg;
    };

    static const char* const DiscoveryGroup;
    static const uint16_t DiscoveryPort = 30491;
    // Datagrams waiting for the request handler; more are dropped.
    static const int MaxQueuedDatagrams = 256;

    explicit SDCommunicationHub(ServiceDiscovery& owner);
    virtual ~SDCommunicationHub();
    SDCommunicationHub(const SDCommunicationHub&) = delete;
    SDCommunicationHub& operator=(const SDCommunicationHub&) = delete;

    bool start(const Poco::Net::IPAddress& externalIP);
    void stop();
    bool isRunning() const { return m_running; }

    virtual void announce(const SDService::Ptr& service);
    virtual void announce(const std::vector<SDService::Ptr>& services);

    bool addService(SDService::Ptr& service);
    bool findService(SDService::Ptr& service);
    bool removeService(const std::string& uuid);
    void setRemoteOfferCheck(SDStateMachine::RemoteOfferCheck check);

    void notifyServiceRegistry(ServiceDiscovery::ServiceListEventPayload& payload) const;

    void onMessageReceived(Multicast::MulticastReceiver::MulticastDataPtr& message);
    void onFindServiceReceived(SDRequestHandler::FindServicePayload& payload);
    void onOfferServiceReceived(SDRequestHandler::OfferServicePayload& payload);

    bool isOwnOutgoingAddress(const Poco::Net::SocketAddress& address) const;

    // True when an address of the list is `address`: the same bytes, with
    // no scope or the scope of the interface `name`.
    static bool containsIP(const std::vector<Poco::Net::NetworkInterface::AddressTuple>& list,
        const Poco::Net::IPAddress& address, const std::string& name);

    // Datagrams dropped because the queue was full (tests, logs).
    uint64_t droppedDatagrams() const { return m_dropped; }

protected:
    void onInterfaceAdded(OEMInterface::AddServiceDiscoveryInterfacePayload& payload);
    void onInterfaceRemoved(OEMInterface::RemoveServiceDiscoveryInterfacePayload& payload);

    bool storeServiceInBuffer(const SDService::Ptr& service, char*& packageRawPtr,
        Poco::SharedPtr<Poco::MemoryOutputStream>& streamShPtr,
        Multicast::MulticastSender::MulticastData& targetBuffer);
    void resetBuffers();
    void releaseBlock(char* block) { m_bufferPool.release(block); }
    SOME_IP_SD_Header createSDPacket(const SDService::Ptr& service);
    uint16_t nextSessionID();

    SDStateMachine& stateMachine() { return m_statemachine; }

    static const InternalPortRange_t s_internalPortRange;

private:
    ServiceDiscovery& m_serviceDiscovery;
    SDStateMachine m_statemachine;
    OEMInterface::BindContext::Ptr m_multicastAddIfBinding;
    OEMInterface::BindContext::Ptr m_multicastRemoveIfBinding;
    Poco::MemoryPool m_bufferPool;
    Multicast::MulticastSender::MulticastData m_bufferExternals;
    Multicast::MulticastSender::MulticastData m_bufferInternals;
    Multicast::MulticastSender m_sender;
    Multicast::MulticastReceiver m_receiver;
    // Before the handler that is built on it.
    Poco::NotificationQueue m_requestHandlerQueue;
    SDRequestHandler m_requestHandler;
    Poco::Thread m_requestHandlerThread;
    std::atomic<bool> m_running;
    uint16_t m_senderSessionID;
    bool m_sessionUsed;
    // Set once the session id wrapped: from then on the reboot flag is clear.
    bool m_sessionWrapped;
    std::atomic<uint64_t> m_dropped;
    Util::LogPace m_droppedPace; // of the warning that the queue is full
};

}  // namespace ServiceDiscovery
}  // namespace Wexa

#endif
