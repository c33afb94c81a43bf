#include "ClientConnectionManager.h"

#include <sys/socket.h>

#include <utility>
#include <vector>

#include <Poco/Exception.h>
#include <Poco/Net/IPAddress.h>

#include <sfw/util/ApplicationServices.h>

#include "CommLog.h"
#include "OEMDispatcher.h"

namespace Wexa::Net {
namespace {

bool isWildcard(const Poco::Net::SocketAddress& address)
{
    return address.port() == 0 && address.host().isWildcard();
}

// A loopback address, also an IPv4 one mapped into IPv6.
bool isLocal(const Poco::Net::IPAddress& host)
{
    if (host.isLoopback()) {
        return true;
    }
    if (host.family() != Poco::Net::IPAddress::IPv6 || !host.isIPv4Mapped()) {
        return false;
    }
    const auto* bytes = static_cast<const char*>(host.addr());
    return Poco::Net::IPAddress(bytes + 12, 4).isLoopback();
}

} // namespace

bool ClientConnectionInformation::isSystemInternal() const
{
    switch (clientData.clientType) {
    case InternalClient:
    case InternalClientSuperuser:
    case ProxyAppClient:
    case ContainerAppClient: return true;
    default: return false;
    }
}

bool ClientConnectionInformation::isWSLimited() const
{
    switch (clientData.clientType) {
    case ProxyAppClient:
    case ContainerAppClient:
    case SystemExternalClient: return true;
    default: return false;
    }
}

std::string ClientConnectionInformation::toString() const
{
    return clientAddr.toString() + " - id " + username + ", type " +
           std::to_string(static_cast<uint32_t>(clientData.clientType)) + ", srv port " + std::to_string(serverPort);
}

std::string ClientConnectionInformation::peerIdentity() const
{
    const Poco::Net::IPAddress host = clientAddr.host();
    if (!isLocal(host)) {
        // A program of this host at another of its addresses shares that
        // address with every other local program there: the kernel named its
        // socket's owner at the accept. Written apart from the host's names,
        // whose numbers need not be the kernel's.
        return localUser >= 0 ? "local user " + std::to_string(localUser) : host.toString();
    }
    if (clientData.clientType == UnknownClient) {
        return host.toString();
    }
    std::string identity = "user " + std::to_string(clientData.internalClientId);
    if (isSuperUser() && processId != 0) {
        identity += " process " + std::to_string(processId);
    }
    return identity;
}

ClientConnectionManager::ClientConnectionManager(const ConnectionLimits& limits) : m_limits(limits) {}

ClientConnectionManager::~ClientConnectionManager()
{
    std::lock_guard<std::recursive_mutex> lock(mapMutex);
    m_allClientConnections.clear();
}

bool ClientConnectionManager::isReadyForConnections() const
{
    std::lock_guard<std::recursive_mutex> lock(mapMutex);
    return static_cast<bool>(m_serverStarted);
}

void ClientConnectionManager::notifyServerHasBeenStarted()
{
    std::lock_guard<std::recursive_mutex> lock(mapMutex);
    m_serverStarted.value = Prerequisite::OK;
}

bool ClientConnectionManager::isMaxConnectionCountReached() const
{
    std::lock_guard<std::recursive_mutex> lock(mapMutex);
    return m_allClientConnections.size() >= m_limits.maxConnectionCountTotal;
}

std::size_t ClientConnectionManager::connectionCount() const
{
    std::lock_guard<std::recursive_mutex> lock(mapMutex);
    return m_allClientConnections.size();
}

std::size_t ClientConnectionManager::connectionCountOf(const Poco::Net::IPAddress& host) const
{
    std::lock_guard<std::recursive_mutex> lock(mapMutex);
    std::size_t count = 0;
    for (const auto& entry : m_allClientConnections) {
        if (entry.second.info.clientAddr.host() == host) {
            ++count;
        }
    }
    return count;
}

std::size_t ClientConnectionManager::connectionCountOfLocalUser(int64_t user) const
{
    std::lock_guard<std::recursive_mutex> lock(mapMutex);
    std::size_t count = 0;
    for (const auto& entry : m_allClientConnections) {
        if (entry.second.info.localUser == user) {
            ++count;
        }
    }
    return count;
}

ClientConnectionManager::Key ClientConnectionManager::keyOf(const Poco::Net::SocketAddress& client,
                                                            const Poco::Net::SocketAddress& server)
{
    return {client.toString(), isWildcard(server) ? std::string() : server.toString()};
}

ClientConnectionManager::ClientConnectionMap::iterator
ClientConnectionManager::find(const Poco::Net::SocketAddress& client, const Poco::Net::SocketAddress& server)
{
    const Key key = keyOf(client, server);
    if (!key.second.empty()) {
        return m_allClientConnections.find(key);
    }
    const auto first = m_allClientConnections.lower_bound(key);
    if (first != m_allClientConnections.end() && first->first.first == key.first) {
        return first;
    }
    return m_allClientConnections.end();
}

bool ClientConnectionManager::addConnection(const ClientConnectionInformation& info)
{
    SFW_COMM_TRACE("ClientConnectionManager::addConnection");
    std::lock_guard<std::recursive_mutex> lock(mapMutex);
    // A socket that asked the host while it was made is not asked again.
    const auto inserted =
        m_allClientConnections.emplace(keyOf(info.clientAddr, info.serverAddr), Record{info, info.hostAsked, false});
    if (!inserted.second) {
        return true;
    }
    inserted.first->second.generation = ++m_generations;
    if (m_allClientConnections.size() > m_limits.maxConnectionCountTotal) {
        m_allClientConnections.erase(inserted.first);
        SFW_COMM_WARNING("ClientConnectionManager.addClient: reached maximum number of total connections");
        return false;
    }
    // The shares are checked here again, in the step that takes the place:
    // the servers of every service of the process accept on threads of
    // their own, and a peer's connections to two of them may each have
    // passed the acceptor's check before either was recorded.
    const Poco::Net::IPAddress host = info.clientAddr.host();
    std::size_t ofAddress = 0;
    std::size_t ofUser = 0;
    for (const auto& entry : m_allClientConnections) {
        ofAddress += entry.second.info.clientAddr.host() == host ? 1 : 0;
        ofUser += info.localUser >= 0 && entry.second.info.localUser == info.localUser ? 1 : 0;
    }
    if (ofAddress > m_limits.maxConnectionCountPerAddress || ofUser > m_limits.maxConnectionCountPerLocalUser) {
        m_allClientConnections.erase(inserted.first);
        SFW_COMM_DEBUG("ClientConnectionManager.addClient: the share of " << info.clientAddr.host().toString()
                                                                          << " is taken");
        return false;
    }
    return true;
}

void ClientConnectionManager::removeConnection(const Poco::Net::SocketAddress& client,
                                               const Poco::Net::SocketAddress& server)
{
    SFW_COMM_TRACE("ClientConnectionManager::removeConnection");
    std::lock_guard<std::recursive_mutex> lock(mapMutex);
    const auto found = find(client, server);
    if (found == m_allClientConnections.end()) {
        SFW_COMM_DEBUG("No connection information found.");
        return;
    }
    m_allClientConnections.erase(found);
    // A caller waiting for the host's answer about it finds it gone.
    m_askDone.notify_all();
}

void ClientConnectionManager::markHeldBack(const Poco::Net::SocketAddress& client,
                                           const Poco::Net::SocketAddress& server, int fd)
{
    markEvictable(client, server, fd, false);
}

void ClientConnectionManager::markWaiting(const Poco::Net::SocketAddress& client,
                                          const Poco::Net::SocketAddress& server, int fd)
{
    markEvictable(client, server, fd, true);
}

void ClientConnectionManager::markEvictable(const Poco::Net::SocketAddress& client,
                                            const Poco::Net::SocketAddress& server, int fd, bool served)
{
    std::lock_guard<std::recursive_mutex> lock(mapMutex);
    const auto found = find(client, server);
    if (found != m_allClientConnections.end()) {
        found->second.heldBackFd = fd;
        found->second.fd = fd;
        found->second.heldBackOrder = ++m_heldBackCount;
        found->second.served = served;
    }
}

void ClientConnectionManager::noteRequest(const Poco::Net::SocketAddress& client,
                                          const Poco::Net::SocketAddress& server, bool upgrade)
{
    std::lock_guard<std::recursive_mutex> lock(mapMutex);
    const auto found = find(client, server);
    if (found != m_allClientConnections.end()) {
        ++found->second.requests;
        found->second.upgraded = upgrade;
    }
}

void ClientConnectionManager::markHandedOn(const Poco::Net::SocketAddress& client,
                                           const Poco::Net::SocketAddress& server)
{
    std::lock_guard<std::recursive_mutex> lock(mapMutex);
    const auto found = find(client, server);
    if (found != m_allClientConnections.end()) {
        found->second.heldBackFd = -1;
    }
}

bool ClientConnectionManager::evictHeldBack(const Poco::Net::IPAddress* host, const int64_t* localUser,
                                            bool busyToo)
{
    std::lock_guard<std::recursive_mutex> lock(mapMutex);
    const auto candidate = [&](const Record& record) {
        return (host == nullptr || record.info.clientAddr.host() == *host) &&
               (localUser == nullptr || record.info.localUser == *localUser);
    };
    auto oldest = m_allClientConnections.end();
    for (auto it = m_allClientConnections.begin(); it != m_allClientConnections.end(); ++it) {
        const Record& record = it->second;
        if (record.heldBackFd < 0 || !candidate(record)) {
            continue;
        }
        // Held back before its first head goes first, then the longest waiting.
        if (oldest == m_allClientConnections.end() ||
            std::make_pair(record.served, record.heldBackOrder) <
                std::make_pair(oldest->second.served, oldest->second.heldBackOrder)) {
            oldest = it;
        }
    }
    int fd = -1;
    if (oldest != m_allClientConnections.end()) {
        fd = oldest->second.heldBackFd;
        SFW_COMM_DEBUG("Connection from " << oldest->first.first
                                          << (oldest->second.served ? " keeps its server waiting"
                                                                    : " sent no request yet")
                                          << "; closed for a newcomer.");
    } else if (busyToo) {
        // None waits: every place is busy. The connection that has had the
        // most requests gives way (a flood's, by far), never one that has
        // had only a few, such as the newcomer of a moment ago.
        for (auto it = m_allClientConnections.begin(); it != m_allClientConnections.end(); ++it) {
            const Record& record = it->second;
            if (record.fd < 0 || record.upgraded || record.requests < busyRequests || !candidate(record)) {
                continue;
            }
            if (oldest == m_allClientConnections.end() || record.requests > oldest->second.requests) {
                oldest = it;
            }
        }
        if (oldest == m_allClientConnections.end()) {
            return false;
        }
        fd = oldest->second.fd;
        SFW_COMM_DEBUG("Connection from " << oldest->first.first << " has had " << oldest->second.requests
                                          << " requests; closed for a newcomer.");
    } else {
        return false;
    }
    // Shut down, not closed: the socket that owns the descriptor closes it.
    ::shutdown(fd, SHUT_RDWR);
    m_allClientConnections.erase(oldest);
    m_askDone.notify_all();
    return true;
}

void ClientConnectionManager::removeConnection(const Poco::Net::SocketAddress& sa)
{
    removeConnection(sa, Poco::Net::SocketAddress());
}

bool ClientConnectionManager::updateClientData(const ClientConnectionInformation& info)
{
    SFW_COMM_TRACE("ClientConnectionManager::updateClientData");
    std::lock_guard<std::recursive_mutex> lock(mapMutex);
    const auto found = find(info.clientAddr, info.serverAddr);
    if (found == m_allClientConnections.end()) {
        SFW_COMM_DEBUG("No connection information found.");
        return false;
    }
    ClientConnectionInformation& stored = found->second.info;
    if (!stored.swid.empty() && stored.swid != info.swid) {
        // The client's request, refused as often as it sends one.
        SFW_COMM_DEBUG("Unable to overwrite SWID! Deny update of connection info for " << found->first.first);
        return false;
    }
    const Poco::Net::SocketAddress serverEnd = stored.serverAddr;
    stored = info;
    // The record keeps the ends it is filed under.
    stored.serverAddr = serverEnd;
    return true;
}

bool ClientConnectionManager::getClientInfo(const Poco::Net::SocketAddress& sa, ClientConnectionInformation& out)
{
    return getClientInfo(sa, Poco::Net::SocketAddress(), out);
}

bool ClientConnectionManager::getClientInfo(const Poco::Net::SocketAddress& client,
                                            const Poco::Net::SocketAddress& server, ClientConnectionInformation& out)
{
    SFW_COMM_TRACE("ClientConnectionManager::getClientInfo");
    std::unique_lock<std::recursive_mutex> lock(mapMutex);
    auto found = find(client, server);
    if (found == m_allClientConnections.end()) {
        // Its peer closed it (as early and as often as it likes).
        SFW_COMM_DEBUG("ClientConnectionManager.getClientInfo: client connection not found");
        return false;
    }
    const Key key = found->first;
    Record* record = &found->second;
    // Another caller is asking the host about this connection: its answer
    // is this caller's too. The wait ends with that caller's host call (it
    // notifies on its answer and on its failure alike) or with the
    // connection's removal or eviction, which notify as well.
    m_askDone.wait(lock, [&] {
        auto again = m_allClientConnections.find(key);
        record = again == m_allClientConnections.end() ? nullptr : &again->second;
        return record == nullptr || !record->asking;
    });
    if (record == nullptr) {
        SFW_COMM_DEBUG("ClientConnectionManager.getClientInfo: client connection not found");
        return false;
    }
    if (record->info.isInitialised() || record->hostAsked) {
        SFW_COMM_TRACE("Client info: " << record->info.toString());
        out = record->info;
        return true;
    }

    record->asking = true;
    const ClientConnectionInformation asked = record->info;
    const uint64_t generation = record->generation;
    lock.unlock();
    ClientData data{UnknownClient, 0};
    uint32_t processId = 0;
    try {
        data = requestClientData(asked.clientAddr.port(), asked.clientAddr.host().toString(), asked.serverPort);
        if (data.clientType == InternalClientSuperuser && isLocal(asked.clientAddr.host())) {
            processId = requestClientProcess(asked.clientAddr.port(), asked.clientAddr.host().toString(),
                                             asked.serverPort);
        }
    } catch (...) {
        lock.lock();
        auto again = m_allClientConnections.find(key);
        if (again != m_allClientConnections.end() && again->second.generation == generation) {
            again->second.asking = false;
        }
        m_askDone.notify_all();
        throw;
    }
    lock.lock();
    auto again = m_allClientConnections.find(key);
    m_askDone.notify_all();
    // Removed meanwhile, perhaps with another connection of the same ends in
    // its place: the answer was about the one that went.
    if (again == m_allClientConnections.end() || again->second.generation != generation) {
        SFW_COMM_DEBUG("ClientConnectionManager.getClientInfo: client connection not found");
        return false;
    }
    Record& stored = again->second;
    stored.asking = false;
    stored.hostAsked = true;
    stored.info.clientData = data;
    stored.info.username = std::to_string(data.internalClientId);
    stored.info.processId = processId;
    stored.info.hostAsked = true;
    SFW_COMM_INFO("ClientConnectionManager.getClientInfo: Received client info - " << stored.info.toString());
    out = stored.info;
    return true;
}

namespace {

Poco::SharedPtr<OEMInterface::OEMDispatcher> dispatcherOrThrow()
{
    Poco::SharedPtr<OEMInterface::OEMDispatcher> dispatcher = ApplicationServices::getService<OEMInterface::OEMDispatcher>();
    if (dispatcher.isNull()) {
        throw Poco::NotFoundException("No Access to OEM Dispatcher");
    }
    return dispatcher;
}

} // namespace

ClientData ClientConnectionManager::requestClientData(uint16_t peerPort, const std::string& peerAddress,
                                                      uint16_t hostPort)
{
    Poco::SharedPtr<OEMInterface::OEMDispatcher> dispatcher = dispatcherOrThrow();
    const WeXa_Ifc_PortTuple_t tuple{hostPort, peerPort, peerAddress.c_str()};
    ClientData data{UnknownClient, 0};
    dispatcher->callSyncRequestGetClientType(&tuple, &data);
    switch (static_cast<uint32_t>(data.clientType)) {
    case UnknownClient: SFW_COMM_TRACE("ClientConnectionManager.requestClientData: Client is unknown"); break;
    case InternalClient: SFW_COMM_TRACE("ClientConnectionManager.requestClientData: Client is internal"); break;
    case InternalClientSuperuser:
        SFW_COMM_TRACE("ClientConnectionManager.requestClientData: Client is an internal superuser");
        break;
    case ProxyAppClient: SFW_COMM_TRACE("ClientConnectionManager.requestClientData: Client is a ProxyApp"); break;
    case ContainerAppClient:
        SFW_COMM_TRACE("ClientConnectionManager.requestClientData: Client is a ContainerApp");
        break;
    case SystemExternalClient:
        SFW_COMM_TRACE("ClientConnectionManager.requestClientData: Client is SystemExternal");
        break;
    default:
        SFW_COMM_DEBUG("ClientConnectionManager.requestClientData: unhandled client type");
        throw Poco::InvalidArgumentException("unhandled client type");
    }
    return data;
}

uint32_t ClientConnectionManager::requestClientProcess(uint16_t peerPort, const std::string& peerAddress,
                                                       uint16_t hostPort)
{
    Poco::SharedPtr<OEMInterface::OEMDispatcher> dispatcher = dispatcherOrThrow();
    const WeXa_Ifc_PortTuple_t tuple{hostPort, peerPort, peerAddress.c_str()};
    constexpr uint32_t none = 0xFFFFFFFFu;
    WeXa_Ifc_ClientContext_t context{none, none, none};
    dispatcher->callSyncRequestGetClientContext(&tuple, &context);
    return context.processID == none ? 0 : context.processID;
}

std::string ClientConnectionManager::requestClientDeviceIdentification(uint16_t peerPort,
                                                                       const std::string& peerAddress,
                                                                       uint16_t hostPort)
{
    Poco::SharedPtr<OEMInterface::OEMDispatcher> dispatcher = dispatcherOrThrow();
    constexpr uint32_t capacity = 1024;
    std::vector<char> buffer(capacity, '\0');
    const WeXa_Ifc_PortTuple_t tuple{hostPort, peerPort, peerAddress.c_str()};
    WeXa_Ifc_ClientDeviceIdent_t ident{capacity, buffer.data()};
    dispatcher->callSyncRequestGetClientDeviceIdentification(&tuple, &ident);
    // A host that filled the whole buffer without a terminator is cut there.
    buffer.back() = '\0';
    return std::string(buffer.data());
}

} // namespace Wexa::Net
