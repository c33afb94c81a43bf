// The client library's life cycle, its websockets and its service handlers.

#include "sfw/client/ClientLib.h"

#include "ClientLog.h"
#include "DeadlineWatch.h"
#include "PendingConnects.h"

#include "sfw/client/SRServiceHandler.h"
#include "sfw/client/ServiceHandler.h"
#include "sfw/client/WebSocketRequestHandler.h"

#include <Poco/Delegate.h>
#include <Poco/Exception.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/WebSocket.h>

#include "Websocket/WebsocketConnectionManager.h"
#include "Websocket/WebsocketDataObjectSplitter.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace Wexa::Client {

namespace {

// Writes an option and reads it back, so true means the socket now reports exactly the value asked
// for. Poco throws when the kernel refuses an option; that becomes false here, so a failed setting
// costs a log line in the caller and not the connection.
bool setSocketOption(Poco::Net::WebSocket& socket, int level, int option, unsigned value)
{
    try {
        socket.setOption(level, option, static_cast<int>(value));
        int readBack = 0;
        socket.getOption(level, option, readBack);
        return readBack == static_cast<int>(value);
    } catch (...) {
        return false;
    }
}

// `time` is the idle time before the first probe, `interval` the gap between probes and `count`
// the number of unanswered probes that ends the connection. With count 3, time 60 and interval 10,
// a peer that vanished from an idle connection is noticed after about 60 + 3 * 10 = 90 seconds. An
// option that fails is logged and the next one is still tried.
void setTcpKeepaliveParameters(Poco::Net::WebSocket& socket, unsigned count, unsigned time, unsigned interval)
{
    const char* const prefix = "setTcpKeepaliveParameters";
    // Switches probing on for this socket; the three values below have no effect without it.
    if (!setSocketOption(socket, SOL_SOCKET, SO_KEEPALIVE, 1)) {
        SFW_CLIENT_ERROR(prefix << ": setsockopt SO_KEEPALIVE returned an error");
    }
    const struct {
        int option;
        const char* name;
        unsigned value;
    } options[] = {{TCP_KEEPCNT, "TCP_KEEPCNT", count}, {TCP_KEEPIDLE, "TCP_KEEPIDLE", time},
                   {TCP_KEEPINTVL, "TCP_KEEPINTVL", interval}};
    for (const auto& entry : options) {
        SFW_CLIENT_INFO(prefix << ": set " << entry.name << " = " << entry.value);
        if (!setSocketOption(socket, IPPROTO_TCP, entry.option, entry.value)) {
            SFW_CLIENT_ERROR(prefix << ": setsockopt " << entry.name << " returned an error");
        }
    }
}

} // namespace

// Creates the registry handler and subscribes to its news but starts nothing; that is left to
// startup(). The deadline watch exists from here on, so sendRequest() works without startup(),
// while createNewWebsocket() throws until the connection manager exists.
ClientLib::ClientLib(IMessageSyncInterface* messageSync, const ClientLibParameters& params)
    : _iMsgSync(messageSync), _params(params), _pendingConnects(std::make_unique<PendingConnects>()),
      _deadlines(std::make_unique<DeadlineWatch>())
{
    _srServiceHandler = new SRServiceHandler(this, messageSync, params.timeoutBeforePingServiceRegistry);
    _srServiceHandler->MicroServiceRegistrationChanged +=
        Poco::delegate(this, &ClientLib::HandleServiceRegistryAvailabilityChanged);
}

// shutdown() returns at once if it ran before, so an explicit shutdown followed by destruction is
// fine. The service handlers are let go after it, when no event can reach this object through the
// delegates any more.
ClientLib::~ClientLib()
{
    shutdown();
    std::lock_guard<std::recursive_mutex> lock(_mutexServices);
    _services.clear();
}

bool ClientLib::disposing() const
{
    return m_disposing;
}

// Works once per object. A second call finds the manager set and returns; a call after shutdown()
// finds the manager gone but the registry handler gone too, and returns as well. The local
// pointers let the wiring below run without _mutexState.
void ClientLib::startup()
{
    Poco::SharedPtr<SRServiceHandler> registry;
    Poco::SharedPtr<Wexa::Net::WebsocketConnectionManager> manager;
    Poco::SharedPtr<Wexa::Net::WebsocketDataObjectSplitter> splitter;
    {
        std::lock_guard<std::mutex> lock(_mutexState);
        if (!_wsConnectionManager.isNull() || _srServiceHandler.isNull()) {
            return; // started already, or shut down for good
        }
        // Must be down before the delegates are added and the registry starts: the event handlers
        // drop their events and createNewWebsocket() throws while the flag is up.
        m_disposing = false;
        _wsConnectionManager = new Wexa::Net::WebsocketConnectionManager();
        _wsOjectSplitter = new Wexa::Net::WebsocketDataObjectSplitter();
        manager = _wsConnectionManager;
        splitter = _wsOjectSplitter;
        registry = _srServiceHandler;
    }
    // Outside the state lock: an event holds its delegate's lock while it
    // calls us, and we take the state lock there.
    splitter->DataAvailable += Poco::delegate(this, &ClientLib::DataAvailableHandler);
    // The chain is wired from its far end: the splitter already has its subscriber when the
    // manager starts to feed it. A block read by the manager thus goes to the splitter, from there
    // as a whole JSON object to DataAvailableHandler(), and on to the queue of the websocket's
    // handler.
    manager->DataAvailable +=
        Poco::delegate(splitter.get(), &Wexa::Net::WebsocketDataObjectSplitter::onDataBlockAvailable);
    manager->SocketClosed += Poco::delegate(this, &ClientLib::SocketClosedHandler);
    // Comes last, so that the data and the close of the registry's first websocket find the
    // delegates in place.
    registry->start();
}

// Returns a copy of the pointers, in the order of the map. Callers start or shut down the handlers
// without holding _mutexServices, and each handler stays alive for the length of their loop even
// if addService() replaces its entry meanwhile.
std::vector<Poco::SharedPtr<ServiceHandler>> ClientLib::servicesInOrder() const
{
    std::lock_guard<std::recursive_mutex> lock(_mutexServices);
    std::vector<Poco::SharedPtr<ServiceHandler>> handlers;
    for (const auto& entry : _services) {
        handlers.push_back(entry.second);
    }
    return handlers;
}

// Ends the connects and handshakes under way in createNewWebsocket(), so that their threads need
// not sit out CONNECT_TIMEOUT.
void ClientLib::abortConnects()
{
    _pendingConnects->abortAll();
}

// The first caller does the work; another one returns at once, even while the first is still busy.
// The order is: raise the flag, end the pending connects, close the websockets, detach the events,
// then stop the services and the registry, and release the manager last.
void ClientLib::shutdown()
{
    Poco::SharedPtr<Wexa::Net::WebsocketConnectionManager> manager;
    Poco::SharedPtr<Wexa::Net::WebsocketDataObjectSplitter> splitter;
    Poco::SharedPtr<SRServiceHandler> registry;
    {
        std::lock_guard<std::mutex> lock(_mutexState);
        if (m_disposing) {
            return;
        }
        m_disposing = true;
        manager = _wsConnectionManager;
        splitter = _wsOjectSplitter;
        // Leaves the member null, which makes startup() refuse for good and
        // getServiceRegistryWebSocket() return null. The local pointer keeps the handler alive
        // until it is shut down below.
        registry.swap(_srServiceHandler);
    }
    abortConnects();
    // The websockets close first: their handlers take nothing more and
    // their threads end. Taking the delegates away below waits for a
    // delivery under way on the manager's worker; none waits for room in a
    // handler (a full one has its socket's reading held instead), and one
    // that starts after the flag above returns at once.
    for (auto connection : connectionsNow()) {
        connection->shutdown();
    }
    // Both are null if startup() never ran; no delegate was added then, so there is none to
    // remove. The source is detached before the splitter's output.
    if (manager && splitter) {
        manager->DataAvailable -=
            Poco::delegate(splitter.get(), &Wexa::Net::WebsocketDataObjectSplitter::onDataBlockAvailable);
        splitter->DataAvailable -= Poco::delegate(this, &ClientLib::DataAvailableHandler);
        manager->SocketClosed -= Poco::delegate(this, &ClientLib::SocketClosedHandler);
    }
    for (auto handler : servicesInOrder()) {
        handler->shutdown();
    }
    // Goes after the services. The delegate removed here was added in the constructor, not in
    // startup(), hence its place outside the manager's block.
    if (registry) {
        registry->shutdown();
        registry->MicroServiceRegistrationChanged -=
            Poco::delegate(this, &ClientLib::HandleServiceRegistryAvailabilityChanged);
        registry = nullptr;
    }
    // A second pass for websockets listed since the first one, by a createNewWebsocket() that was
    // already past its check of the flag. For the others the repeated call is harmless, since a
    // handler closes its websocket once.
    for (auto connection : connectionsNow()) {
        connection->shutdown();
    }
    // The local pointers still hold both objects, and the lock, declared after them, is released
    // before they are. The destructor of the manager therefore does not run under _mutexState.
    std::lock_guard<std::mutex> lock(_mutexState);
    _wsConnectionManager = nullptr;
    _wsOjectSplitter = nullptr;
}

// Returns a snapshot, so that _mutexConnections is not held while a caller shuts handlers down.
// Each such call may wait up to joinWait for a thread, and the event handlers need this lock
// meanwhile.
ClientLib::WebsocketRequestHandlerContainer ClientLib::connectionsNow() const
{
    Poco::ScopedLock<Poco::Mutex> lock(_mutexConnections);
    return _connections;
}

// Registers the handler under its service name, in place of an earlier one of that name, and
// starts it. The entry exists before start(), so news from the registry can find the handler in
// between; isSubscribedAt() in HandleServiceRegistryAvailabilityChanged() prevents a double
// subscription. start() runs without _mutexServices.
Poco::SharedPtr<ServiceHandler> ClientLib::addService(const Poco::SharedPtr<ServiceHandler>& handler)
{
    if (handler.isNull()) {
        throw Poco::NullPointerException("addService: no service handler");
    }
    {
        std::lock_guard<std::recursive_mutex> lock(_mutexServices);
        _services[handler->getServiceName()] = handler;
    }
    Poco::SharedPtr<ServiceHandler> started = handler;
    // Set before start(), so that the first attempt to connect already goes by these values.
    started->setReconnectParameters(_params.countConnectService_Retry, _params.delayConnectService_Retry);
    started->start();
    return started;
}

// An unknown name is logged and gives null, so callers have to test the result.
Poco::SharedPtr<ServiceHandler> ClientLib::getServiceHandler(const std::string& service) const
{
    {
        std::lock_guard<std::recursive_mutex> lock(_mutexServices);
        const auto found = _services.find(service);
        if (found != _services.end()) {
            return found->second;
        }
    }
    SFW_CLIENT_ERROR("Poco::SharedPtr<ServiceHandler> Wexa::Client::ClientLib::getServiceHandler(const std::string&) "
                     "const: getServiceHandler returned nullptr for service: "
                     << service);
    return nullptr;
}

// Example: the registry comes back on a new socket B. Handlers subscribed at the old socket are
// started again, while one that addService() has just started on B is passed over.
void ClientLib::HandleServiceRegistryAvailabilityChanged(const void*, const ServiceRegistrationEventData_t& data)
{
    if (disposing() || data.handler == nullptr) {
        return;
    }
    // A lost registry socket leaves the service handlers as they are: their
    // own sockets are healthy, and their addresses hold until the registry
    // says otherwise. Every new registry socket gets their subscriptions.
    if (!data.handler->isAvailable()) {
        SFW_CLIENT_INFO("ClientLib::HandleServiceRegistryAvailabilityChanged: registry lost; the services keep their "
                        "sockets");
        return;
    }
    // A handler already subscribed on this socket (added after it came up,
    // before this news was processed) is not subscribed twice.
    const Poco::SharedPtr<WebSocketRequestHandler> registrySocket = getServiceRegistryWebSocket();
    for (auto handler : servicesInOrder()) {
        if (!handler->isSubscribedAt(registrySocket)) {
            handler->start();
        }
    }
}

// Null after shutdown(). getWebSocket() runs under _mutexState, which is not recursive, so it must
// not call back into a method that takes this lock.
Poco::SharedPtr<WebSocketRequestHandler> ClientLib::getServiceRegistryWebSocket() const
{
    std::lock_guard<std::mutex> lock(_mutexState);
    return _srServiceHandler ? _srServiceHandler->getWebSocket() : nullptr;
}

// Connects, performs the websocket handshake, hands the socket to the connection manager and lists
// the new handler. Failures reach the caller as exceptions: library not started or shutting down,
// port out of range, connect or handshake failed. A null pointer is not returned.
Poco::SharedPtr<WebSocketRequestHandler> ClientLib::createNewWebsocket(const std::string& service,
                                                                      const std::string& address, int port,
                                                                      uint32_t timeoutBeforePing)
{
    SFW_CLIENT_INFO("Poco::SharedPtr<WebSocketRequestHandler> Wexa::Client::ClientLib::createNewWebsocket(const "
                    "std::string&, const std::string&, int, uint32_t): "
                    << service << ", addr: " << address << ", port: " << port
                    << ", timeoutBeforePing: " << timeoutBeforePing);
    Poco::SharedPtr<Wexa::Net::WebsocketConnectionManager> manager;
    {
        std::lock_guard<std::mutex> lock(_mutexState);
        manager = _wsConnectionManager;
    }
    if (manager.isNull() || disposing()) {
        throw Poco::NullPointerException("createNewWebsocket: client library not started");
    }
    // Checked before the casts to 16 bits below, which would turn 65536 into port 0.
    if (port < 0 || port > 65535) {
        throw Poco::InvalidArgumentException("createNewWebsocket: port out of range");
    }
    // Takes the brackets off an IPv6 literal: "[::1]" has 5 characters, so substr(1, 3) gives
    // "::1". The length test leaves a bare "[]" as it is.
    const std::string host = address.size() > 2 && address.front() == '[' && address.back() == ']'
                                 ? address.substr(1, address.size() - 2)
                                 : address;
    // Compared as text, without resolving: "localhost" counts as external. The result does no more
    // than choose the set of keepalive values.
    const bool local = address == "127.0.0.1" || address == "::1" || address == "[::1]";
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET,
                                   createQuery("/" + service, std::string(), 0, std::string()),
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    request.setHost(host, static_cast<Poco::UInt16>(port));
    Poco::Net::HTTPResponse response;
    Poco::SharedPtr<Poco::Net::WebSocket> socket;
    {
        // Bounded, and ended at once by shutdown: a service that accepts and
        // never answers the handshake holds no thread longer than that.
        PendingConnects::Connect connect(*_pendingConnects, Poco::Net::SocketAddress(host, static_cast<Poco::UInt16>(port)),
                                         CONNECT_TIMEOUT, CONNECT_TIMEOUT);
        // Poco sockets are handles to one shared socket, so the session works on the very socket
        // that the pending connect and the deadline ticket hold; ending it there ends the
        // handshake here.
        Poco::Net::HTTPClientSession session(connect.socket());
        try {
            // The bound is for the handshake as a whole, not for each receive
            // in it: a service that trickles its answer, or signals that
            // interrupt the wait, would otherwise start it again and again.
            // The ticket goes before anything may close the socket.
            const DeadlineWatch::Ticket ticket(
                *_deadlines, connect.socket(),
                DeadlineWatch::Clock::now() + std::chrono::microseconds(CONNECT_TIMEOUT.totalMicroseconds()));
            // The constructor sends the upgrade request and waits for the answer; it throws if the
            // service refuses.
            socket = new Poco::Net::WebSocket(session, request, response);
        } catch (...) {
            connect.done(); // before the session closes the socket
            throw;
        }
        // The ticket ended with the try block, so the deadline covers the handshake and not the
        // life of the websocket that goes on from here.
        connect.done();
    }
    // Done before addConnection(), while no other thread uses the socket. Loopback peers and
    // remote ones have their own sets of values.
    if (_params.tcp_keepalive_enabled) {
        if (local) {
            setTcpKeepaliveParameters(*socket, _params.tcp_keepalive_count_local, _params.tcp_keepalive_time_local,
                                      _params.tcp_keepalive_intval_local);
        } else {
            setTcpKeepaliveParameters(*socket, _params.tcp_keepalive_count_external,
                                      _params.tcp_keepalive_time_external, _params.tcp_keepalive_intval_external);
        }
    }
    const Wexa::Net::WebSocketProxy proxy = manager->addConnection(socket, static_cast<long>(timeoutBeforePing));
    Poco::SharedPtr<WebSocketRequestHandler> handler = new WebSocketRequestHandler(proxy);
    Poco::ScopedLock<Poco::Mutex> lock(_mutexConnections);
    // From here on the event handlers can find the websocket by its socket, and shutdown()
    // includes it in its snapshots.
    _connections.push_back(handler);
    return handler;
}

// Takes the handler off the list and does no more: the websocket is not closed here. Later data
// and close events for it find no handler and are dropped. A handler that is not listed, perhaps
// because SocketClosedHandler() removed it first, is no error.
void ClientLib::destroyWebsocket(const Poco::SharedPtr<WebSocketRequestHandler>& handler)
{
    SFW_CLIENT_DEBUG("virtual void Wexa::Client::ClientLib::destroyWebsocket(const Poco::SharedPtr<"
                     "WebSocketRequestHandler>&)");
    if (handler.isNull()) {
        return;
    }
    Poco::ScopedLock<Poco::Mutex> lock(_mutexConnections);
    const auto found = std::find(_connections.begin(), _connections.end(), handler);
    if (found != _connections.end()) {
        _connections.erase(found);
    }
}

// The returned pointer keeps the handler alive after the lock is gone. holds() compares an
// identity fixed at construction and takes no lock of the handler, so no lock order arises between
// the list and a handler.
Poco::SharedPtr<WebSocketRequestHandler> ClientLib::findConnection(const Poco::Net::WebSocket& socket) const
{
    Poco::ScopedLock<Poco::Mutex> lock(_mutexConnections);
    for (const auto& connection : _connections) {
        if (connection->holds(socket)) {
            return connection;
        }
    }
    return nullptr;
}

// Receives each split object. The handler's own subscribers get it later on the handler's thread,
// whereas the subscribers of this class are called right here, on the delivering thread, and hold
// up the delivery for as long as they run.
void ClientLib::DataAvailableHandler(const void*, const Wexa::Net::WebsocketDataEventPayload& payload)
{
    if (payload.webSocketProxy.webSocket.isNull()) {
        return;
    }
    Poco::SharedPtr<WebSocketRequestHandler> connection = findConnection(*payload.webSocketProxy.webSocket);
    if (connection.isNull() || disposing()) {
        return;
    }
    connection->enqueueSocketData(payload);
    SocketDataAvailable.notify(this, payload);
}

// Finds and unlists the handler in one locked step, so a second close event for the same socket
// finds nothing and is not reported again. During shutdown the handler is still unlisted, but
// nobody is notified.
void ClientLib::SocketClosedHandler(const void*, const Wexa::Net::WebsocketEventPayload& payload)
{
    SFW_CLIENT_DEBUG("virtual void Wexa::Client::ClientLib::SocketClosedHandler(const void*, const "
                     "Wexa::Net::WebsocketEventPayload&)");
    if (payload.webSocketProxy.webSocket.isNull()) {
        return;
    }
    Poco::SharedPtr<WebSocketRequestHandler> connection;
    {
        Poco::ScopedLock<Poco::Mutex> lock(_mutexConnections);
        for (auto it = _connections.begin(); it != _connections.end(); ++it) {
            if ((*it)->holds(*payload.webSocketProxy.webSocket)) {
                connection = *it;
                // `connection` already shares the handler, so erasing does not destroy it under
                // the lock. The loop has to end here because erase() invalidates the iterator.
                _connections.erase(it);
                break;
            }
        }
    }
    if (connection.isNull() || disposing()) {
        return;
    }
    connection->socketClosedHandler(payload);
    SocketClosed.notify(this, payload);
}

} // namespace Wexa::Client
