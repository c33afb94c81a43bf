/*
 * Connects the state machine of the service discovery with the multicast sender and receiver.
 * Incoming datagrams are put in a bounded queue by the receiver's event and handled on a separate
 * thread, whose request handler raises offer and find events back to the hub. Local calls to add,
 * find or remove a service go to the state machine as external events. Announcements are packed
 * into pool blocks, divided by port into internal and external ones, and sent together. Starting
 * arms the handler before its thread runs, and stopping joins that thread before the state machine
 * is stopped.
 */
#include "LogicLayer/SDCommunicationHub.h"

#include "DataLayer/SdLog.h"

#include "OEMDispatcher.h"
#include "sfw/util/ApplicationServices.h"

#include <Poco/Delegate.h>
#include <Poco/Exception.h>

#include <cstring>

namespace Wexa {
namespace ServiceDiscovery {

const char* const SDCommunicationHub::DiscoveryGroup = "ff14::4:0";
// Both bounds belong to the range: port 49151 is internal, 49152 is external.
const SDCommunicationHub::InternalPortRange_t SDCommunicationHub::s_internalPortRange = {47000, 49151};

// Wires the parts together but starts nothing; that is left to start(). Each pool block has the
// size of the sender's MTU and so holds one datagram. Five blocks are allocated in advance, and
// the 0 sets no upper limit.
SDCommunicationHub::SDCommunicationHub(ServiceDiscovery& owner)
    : m_serviceDiscovery(owner)
    , m_statemachine(*this)
    , m_bufferPool(Multicast::MulticastSender::getMTU(), 5, 0)
    , m_sender(*this, DiscoveryGroup, DiscoveryPort)
    , m_receiver(*this, DiscoveryGroup, DiscoveryPort)
    , m_requestHandler(m_requestHandlerQueue)
    , m_requestHandlerThread("SdReqHdlr")
    , m_running(false)
    , m_senderSessionID(1)
    , m_sessionUsed(false)
    , m_sessionWrapped(false)
    , m_dropped(0)
{
    ServiceLocator* locator = ApplicationServices::getLocator();
    Poco::SharedPtr<OEMInterface::OEMDispatcher> dispatcher =
        locator != nullptr ? locator->getService<OEMInterface::OEMDispatcher>() : nullptr;
    // Checked before any binding or delegate is registered, so the exception leaves no callback to
    // a hub that was never completed.
    if (dispatcher.isNull()) {
        throw Poco::Exception("Can not start MulticastReceiver, OEM-Dispatcher is not available!");
    }
    m_multicastAddIfBinding = dispatcher->bindResponse(
        Poco::delegate(this, &SDCommunicationHub::onInterfaceAdded));
    m_multicastRemoveIfBinding = dispatcher->bindResponse(
        Poco::delegate(this, &SDCommunicationHub::onInterfaceRemoved));
    // These delegates stay registered across stop() and start(); the destructor removes them.
    m_receiver.MulticastMessageReceived += Poco::delegate(this, &SDCommunicationHub::onMessageReceived);
    m_requestHandler.OfferService += Poco::delegate(this, &SDCommunicationHub::onOfferServiceReceived);
    m_requestHandler.FindService += Poco::delegate(this, &SDCommunicationHub::onFindServiceReceived);
}

SDCommunicationHub::~SDCommunicationHub()
{
    // The owner stopped the hub; these steps only make sure that nothing of
    // it still runs while the members go.
    m_multicastAddIfBinding = nullptr;
    m_multicastRemoveIfBinding = nullptr;
    m_statemachine.stop();
    m_requestHandler.shutdown();
    // Releases a thread that waits in the queue for a notification, which the join below could
    // otherwise wait on.
    m_requestHandlerQueue.wakeUpAll();
    // Ends after the entry in hand, as in stop().
    if (m_requestHandlerThread.isRunning()) {
        m_requestHandlerThread.join();
    }
    m_receiver.stop();
    m_receiver.MulticastMessageReceived -= Poco::delegate(this, &SDCommunicationHub::onMessageReceived);
    m_requestHandler.OfferService -= Poco::delegate(this, &SDCommunicationHub::onOfferServiceReceived);
    m_requestHandler.FindService -= Poco::delegate(this, &SDCommunicationHub::onFindServiceReceived);
    m_requestHandlerQueue.clear();
}

// Brings the hub up in dependent steps. A failure of the sender or receiver returns with m_running
// still false, so start() can be called again. While the hub runs, a further call returns true and
// ignores the address it is given.
bool SDCommunicationHub::start(const Poco::Net::IPAddress& externalIP)
{
    SD_DEBUG("SDCommunicationHub::start");
    if (m_running) {
        return true;
    }
    if (!m_sender.init(externalIP)) {
        SD_ERROR("SDCommunicationHub::start: the external address \"" << externalIP.toString()
                                                                    << "\" is not an IPv6 address.");
        return false;
    }
    if (!m_receiver.start()) {
        return false;
    }
    // Entries left from before are removed while no handler thread exists that could take them.
    m_requestHandlerQueue.clear();
    // Armed before the thread starts, so a stop that comes before `run`
    // began still ends it.
    m_requestHandler.arm();
    m_requestHandlerThread.start(m_requestHandler);
    m_running = true;
    m_statemachine.start();
    return true;
}

// Does nothing unless the hub runs, so it may be called repeatedly. The delegates and interface
// bindings are kept, which allows a later start().
void SDCommunicationHub::stop()
{
    SD_DEBUG("SDCommunicationHub::stop");
    if (!m_running) {
        return;
    }
    m_running = false;
    m_requestHandler.shutdown();
    // Joined, not waited for a while: the thread may be inside the state
    // machine, which the next steps stop. The join is short: nothing the
    // thread runs waits for another process (the remote offer check an
    // owner installs must answer at once, as the registry's does from its
    // verdicts, and the registry's subscriber to the list changes only files
    // the record and queues), so it ends after the entry in hand.
    m_requestHandlerThread.join();
    m_receiver.stop();
    m_statemachine.stop();
    // The receiver was still able to queue datagrams after the handler thread had ended, so
    // entries may be left over.
    m_requestHandlerQueue.clear();
}

void SDCommunicationHub::setRemoteOfferCheck(SDStateMachine::RemoteOfferCheck check)
{
    m_statemachine.setRemoteOfferCheck(std::move(check));
}

// Adding, finding and removing take the same path: the request is wrapped in an event, handled by
// the state machine in the caller's thread, and its answer is returned.
bool SDCommunicationHub::addService(SDService::Ptr& service)
{
    SDStateMachine::ExternalEvent event(SDStateMachine::HTTP_PUT, service);
    return m_statemachine.onExternalEvent(event);
}

bool SDCommunicationHub::findService(SDService::Ptr& service)
{
    SDStateMachine::ExternalEvent event(SDStateMachine::HTTP_GET, service);
    return m_statemachine.onExternalEvent(event);
}

// A removal needs only the uuid, so the event is built without a service record.
bool SDCommunicationHub::removeService(const std::string& uuid)
{
    SDStateMachine::ExternalEvent event(uuid);
    return m_statemachine.onExternalEvent(event);
}

void SDCommunicationHub::notifyServiceRegistry(ServiceDiscovery::ServiceListEventPayload& payload) const
{
    // The hub, not the owner of the event, is passed as the sender.
    m_serviceDiscovery.ServiceListChanged.notify(this, payload);
}

// Receiver and sender must both learn of the change, or the node would listen and send on
// different sets of interfaces.
void SDCommunicationHub::onInterfaceAdded(OEMInterface::AddServiceDiscoveryInterfacePayload& payload)
{
    m_receiver.onInterfaceAdded(payload);
    m_sender.onInterfaceAdded(payload);
}

void SDCommunicationHub::onInterfaceRemoved(OEMInterface::RemoveServiceDiscoveryInterfacePayload& payload)
{
    m_receiver.onInterfaceRemoved(payload);
    m_sender.onInterfaceRemoved(payload);
}

// Only queues the datagram, so the receiver is not held up by its handling. When the queue is
// full, the newest datagram is the one that is lost.
void SDCommunicationHub::onMessageReceived(Multicast::MulticastReceiver::MulticastDataPtr& message)
{
    if (message.isNull()) {
        SD_WARNING("SDCommunicationHub - empty message received!");
        return;
    }
    SD_TRACE("SDCommunicationHub::onMessageReceived - message received from " << message->origin.toString());
    // Bounded: a flood waits in no unbounded queue; what does not fit is
    // dropped here and counted, the queued datagrams are still handled.
    if (m_requestHandlerQueue.size() >= MaxQueuedDatagrams) {
        const uint64_t dropped = ++m_dropped;
        // Said once a period: the flood decides how often this comes.
        std::uint64_t heldBack = 0;
        // The log level is tested first, so the pace is not used up by a warning that would not be
        // written.
        if (sfw_discovery::logActive(Poco::Message::PRIO_WARNING) && m_droppedPace.admit(heldBack)) {
            SD_WARNING("SDCommunicationHub - receive queue full, " << dropped << " datagram(s) dropped so far.");
        }
        return;
    }
    // The queue takes over the new notification, so it is not deleted here.
    m_requestHandlerQueue.enqueueNotification(new SDMessageNotification(message));
}

bool SDCommunicationHub::isOwnOutgoingAddress(const Poco::Net::SocketAddress& address) const
{
    return m_sender.isOwnOutgoingAddress(address);
}

// Looks for the address in two ways: as text with the interface name as its scope, and byte by
// byte against the address of each interface.
bool SDCommunicationHub::containsIP(const std::vector<Poco::Net::NetworkInterface::AddressTuple>& list,
    const Poco::Net::IPAddress& address, const std::string& name)
{
    const std::string scoped = address.toString() + "%" + name;
    for (const auto& tuple : list) {
        // The three elements are the interface address, its subnet mask and its broadcast address.
        for (const Poco::Net::IPAddress& candidate : {tuple.get<0>(), tuple.get<1>(), tuple.get<2>()}) {
            if (candidate.toString() == scoped) {
                return true;
            }
        }
        // The interface's own address, given with or without its scope.
        const Poco::Net::IPAddress& own = tuple.get<Poco::Net::NetworkInterface::IP_ADDRESS>();
        // Family and length are compared first, so memcmp() never reads past the shorter address.
        // An address with scope 0 matches on any scope, while one with scope 2 matches only an
        // interface address with scope 2.
        if (own.family() == address.family() && own.length() == address.length()
            && std::memcmp(own.addr(), address.addr(), address.length()) == 0
            && (address.scope() == 0 || address.scope() == own.scope())) {
            return true;
        }
    }
    return false;
}

uint16_t SDCommunicationHub::nextSessionID()
{
    // 1, 2, ..., 0xFFFE, 1, ...: 0 and 0xFFFF are never sent.
    const uint16_t id = m_senderSessionID == 0 || m_senderSessionID == 0xFFFF ? 1 : m_senderSessionID;
    // Holds the ID for the next call: after 0xFFFE has been handed out it is 1 again.
    m_senderSessionID = id == 0xFFFE ? 1 : static_cast<uint16_t>(id + 1);
    // The very first message also has ID 1, and m_sessionUsed tells it apart from the 1 that
    // follows 0xFFFE. Once set, m_sessionWrapped is not reset here.
    if (id == 1 && m_sessionUsed) {
        m_sessionWrapped = true;
    }
    m_sessionUsed = true;
    return id;
}

// The builder draws the session ID through the callback, and that may set m_sessionWrapped. The
// flag is therefore read only after the build, so that the first message after the wrap already
// goes out without the reboot flag.
SOME_IP_SD_Header SDCommunicationHub::createSDPacket(const SDService::Ptr& service)
{
    SOME_IP_SD_Header message = SDPacketBuilder::createSDPacket(service, [this] { return nextSessionID(); });
    // After the wrap the reboot flag is cleared, so receivers do not take
    // the wrap for a restart of this node.
    if (m_sessionWrapped) {
        message.getSomeIP_SD().unsetFlag(SOME_IP_SD::REBOOT);
    }
    return message;
}

// Appends one message to the current block, so that several services share a datagram. The caller
// keeps the block and stream between calls; filled blocks move to targetBuffer. False means that
// the record could not be built and that no buffer was touched.
bool SDCommunicationHub::storeServiceInBuffer(const SDService::Ptr& service, char*& packageRawPtr,
    Poco::SharedPtr<Poco::MemoryOutputStream>& streamShPtr, Multicast::MulticastSender::MulticastData& targetBuffer)
{
    // A record that cannot be built is logged and left out; the others of
    // the announcement still go.
    SOME_IP_SD_Header message(0);
    try {
        message = createSDPacket(service);
    } catch (const Poco::RuntimeException&) {
        return false;
    }
    const size_t size = message.getSize();
    const size_t capacity = m_bufferPool.blockSize();
    // With a capacity of 1400 and 1300 bytes written, a message of 200 would reach 1500, so the
    // block is closed and a new one begun.
    if (streamShPtr.isNull() || size_t(streamShPtr->charsWritten()) + size > capacity) {
        if (!streamShPtr.isNull()) {
            targetBuffer.emplace_back(packageRawPtr, uint64_t(streamShPtr->charsWritten()));
            // The list now holds the block. Clearing the pointer before the next get() keeps
            // announce() from releasing the block twice if that call throws.
            packageRawPtr = nullptr;
            streamShPtr = nullptr;
        }
        packageRawPtr = static_cast<char*>(m_bufferPool.get());
        streamShPtr = new Poco::MemoryOutputStream(packageRawPtr, capacity);
    }
    const std::streamsize before = streamShPtr->charsWritten();
    *streamShPtr << message.getSomeIP();
    // Counts only this message's header, as the stream may already hold earlier messages. A size
    // other than 16 is logged, and the message is still completed.
    const std::streamsize header = streamShPtr->charsWritten() - before;
    if (header != 16) {
        SD_ERROR("SOME_IP header size=" << size << ", but " << header << " written by serialisation!");
    }
    *streamShPtr << message.getSomeIP_SD();
    return true;
}

// Returns all listed blocks to the pool. The lists hold raw pointers, so this may run only when
// the sender is done with them.
void SDCommunicationHub::resetBuffers()
{
    for (auto* list : {&m_bufferExternals, &m_bufferInternals}) {
        for (const auto& package : *list) {
            m_bufferPool.release(package.first);
        }
        list->clear();
    }
}

void SDCommunicationHub::announce(const SDService::Ptr& service)
{
    SD_TRACE("SDCommunicationHub::announce(single)");
    announce(std::vector<SDService::Ptr>{service});
}

// Packs the services into as few blocks as their order allows, separately for internal and
// external ports, and sends both lists in one call. Null entries are passed over. The two lists
// are members and are empty again when the function returns normally.
void SDCommunicationHub::announce(const std::vector<SDService::Ptr>& services)
{
    SD_TRACE("SDCommunicationHub::announce");
    if (services.empty()) {
        SD_WARNING("SDCommunicationHub - received empty list to announce!");
        return;
    }
    struct Working {
        char* raw = nullptr;
        Poco::SharedPtr<Poco::MemoryOutputStream> stream;
    } internal, external;
    try {
        for (const SDService::Ptr& service : services) {
            if (service.isNull()) {
                continue;
            }
            const uint32_t port = service->getWexaDescription().getPort();
            const bool isInternal = s_internalPortRange.lowerBoundary <= port && port <= s_internalPortRange.upperBoundary;
            Working& working = isInternal ? internal : external;
            storeServiceInBuffer(service, working.raw, working.stream, isInternal ? m_bufferInternals : m_bufferExternals);
        }
        // The last block of each kind is usually only partly filled and has not been listed yet.
        // Clearing raw passes it to the list, so the catch block below leaves it alone.
        for (auto pair : {std::make_pair(&internal, &m_bufferInternals), std::make_pair(&external, &m_bufferExternals)}) {
            if (pair.first->raw != nullptr) {
                pair.second->emplace_back(pair.first->raw, uint64_t(pair.first->stream->charsWritten()));
                pair.first->raw = nullptr;
            }
        }
        // Both lists stay empty if every service was null or could not be built, and then nothing
        // is sent.
        if (!m_bufferExternals.empty() || !m_bufferInternals.empty()) {
            m_sender.sendMulticast(m_bufferExternals, m_bufferInternals);
        }
    } catch (const Poco::Exception& e) {
        SD_ERROR("SDCommunicationHub - Exception caught while announcing services! (" << e.displayText() << ")");
        // Releases only the blocks not yet listed; the listed ones follow in resetBuffers(), which
        // runs after success and failure alike.
        for (Working* working : {&internal, &external}) {
            if (working->raw != nullptr) {
                m_bufferPool.release(working->raw);
            }
        }
    }
    resetBuffers();
}

}  // namespace ServiceDiscovery
}  // namespace Wexa
