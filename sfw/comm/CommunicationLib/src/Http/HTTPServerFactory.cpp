/*
 * Runs one Poco HTTP server per adapter address, all with the same port setting and one shared
 * thread pool. startHTTPServer opens the server for the initial address and, unless localhostOnly
 * is set, binds to the dispatcher's adapter events, through which servers are then added and
 * removed. m_containerMutex guards the server container, the bound port and the last socket error.
 * Shutdown has a fixed order: release the bindings, swap the container out under the lock, stop
 * the servers outside it, and join the pool before it is destroyed.
 */
#include "Http/HTTPServerFactory.h"

#include <exception>

#include <Poco/Bugcheck.h>
#include <Poco/Delegate.h>
#include <Poco/Exception.h>
#include <Poco/Net/IPAddress.h>

#include <sfw/util/ApplicationServices.h>

#include "CommLog.h"
#include "Http/RequestFraming.h"
#include "OEMDispatcher.h"

namespace Wexa::Net {
namespace {

constexpr int listenBacklog = 64;
constexpr int poolIdleSeconds = 60;
constexpr Poco::UInt32 poolHeadroom = 4;

} // namespace

std::string generateServerName(const HTTPServerFactory::Parameter& params)
{
    // Uses the configured port, so a port of 0 stays "name:0" even after the system has picked a
    // real one.
    return params.name + ":" + std::to_string(params.port);
}

Poco::Net::HTTPServerParams::Ptr HTTPServerFactory::Parameter::createServerParameter() const
{
    Poco::Net::HTTPServerParams::Ptr params = new Poco::Net::HTTPServerParams;
    params->setServerName(generateServerName(*this));
    // The first Timespan argument is in seconds, the second in microseconds.
    params->setKeepAliveTimeout(Poco::Timespan(static_cast<long>(keepAliveTimeout), 0));
    // For Poco, 0 means no limit on the requests of one connection.
    params->setMaxKeepAliveRequests(0);
    params->setMaxThreads(static_cast<int>(serverThreadPoolMaxThreads));
    // A connection thread that waits for work when the server stops misses
    // the stop's wake-up and only sees it at the end of its idle wait: kept
    // short, so that a stop never waits the default ten seconds for it.
    params->setThreadIdleTime(Poco::Timespan(0, 200 * 1000));
    return params;
}

HTTPServerFactory::ServerWrapper::~ServerWrapper()
{
    if (!httpServer.isNull()) {
        // Dropping the last reference to a wrapper stops its server, so erasing or clearing
        // container entries is enough to shut servers down. The argument true also aborts requests
        // in progress.
        httpServer->stopAll(true);
    }
    httpServer = nullptr;
}

HTTPServerFactory::HTTPServerFactory() = default;

HTTPServerFactory::HTTPServerFactory(const Parameter& param, Poco::Net::HTTPRequestHandlerFactory::Ptr reqHdlFctr)
    : m_inputConfig(param), m_name(generateServerName(param)), m_reqHdlFctr(std::move(reqHdlFctr))
{
    // The connection manager is shared by the factories of the process through the service
    // registry; the first one to find none creates and registers it.
    m_connectionManager = ApplicationServices::getService<ClientConnectionManager>();
    if (m_connectionManager.isNull()) {
        m_connectionManager = new ClientConnectionManager(ClientConnectionManager::ConnectionLimits());
        ApplicationServices::registerService<ClientConnectionManager>(m_connectionManager);
        // Another factory may have registered one meanwhile: share that one.
        ClientConnectionManager::Ptr registered = ApplicationServices::getService<ClientConnectionManager>();
        if (!registered.isNull()) {
            m_connectionManager = registered;
        }
    }
    // Has to run after the manager is set and before the pool is built: a thread maximum of 0 is
    // filled from the manager's connection limit, and the pool takes its sizes from the result.
    checkDefaultParameter();
    // A few threads above what the servers start: a connection's thread that
    // has just ended (one that gave way at the limit) is not back in the pool
    // at once, and the newcomer in its place must not wait for another one.
    m_serverThreads = std::make_unique<Poco::ThreadPool>(
        m_name, static_cast<int>(m_inputConfig.serverThreadPoolMinThreads),
        static_cast<int>(m_inputConfig.serverThreadPoolMaxThreads + poolHeadroom), poolIdleSeconds);
}

void HTTPServerFactory::checkDefaultParameter()
{
    if (m_connectionManager.isNull()) {
        Poco::Bugcheck::bugcheck("HTTPServerFactory: ClientConnectionManager is missing", __FILE__, __LINE__);
    }
    if (m_inputConfig.serverThreadPoolMaxThreads == 0) {
        m_inputConfig.serverThreadPoolMaxThreads = m_connectionManager->getMaxConnectionCountTotal();
    }
    // Done after the maximum is filled in, because a pool's minimum must not exceed its maximum.
    // With a minimum of 10, a maximum of 0 and a connection limit of 8, both end as 8; in the
    // other order the minimum would drop to 0.
    if (m_inputConfig.serverThreadPoolMinThreads > m_inputConfig.serverThreadPoolMaxThreads) {
        m_inputConfig.serverThreadPoolMinThreads = m_inputConfig.serverThreadPoolMaxThreads;
    }
    if (m_inputConfig.keepAliveTimeout == 0) {
        m_inputConfig.keepAliveTimeout = 60;
    }
    if (m_inputConfig.initIpAdapter.empty()) {
        // The IPv6 loopback address.
        m_inputConfig.initIpAdapter = "::1";
    }
}

HTTPServerFactory::~HTTPServerFactory()
{
    // Two references mean this factory and the registry, so no other factory uses the manager and
    // it can be unregistered. The count is tested before the lookup, which would raise it, and the
    // comparison makes sure that the registered manager is this one.
    if (!m_connectionManager.isNull() && m_connectionManager.referenceCount() == 2 &&
        ApplicationServices::getService<ClientConnectionManager>().get() == m_connectionManager.get()) {
        // The lookup above held a third reference only for its own time.
        while (ApplicationServices::unregisterService<ClientConnectionManager>()) {
        }
    }
    // Comes before the container is emptied, so that adapter events are let go before the servers
    // are.
    releaseBindings();
    ServerContainer_t stopped;
    {
        Poco::Mutex::ScopedLock lock(m_containerMutex);
        stopped.swap(m_serverContainer);
    }
    // Stopped before the pool they dispatch to goes, and the pool joined: a
    // dispatcher run that a just-accepted connection queued holds the
    // server's dispatcher until it has started and ended.
    stopped.clear();
    if (m_serverThreads) {
        m_serverThreads->joinAll();
    }
    m_serverThreads.reset();
    m_reqHdlFctr = nullptr;
    m_connectionManager = nullptr;
}

// Delegating to the default constructor makes this a complete object first, so the assignment
// finds valid empty members, and the destructor runs if it throws.
HTTPServerFactory::HTTPServerFactory(HTTPServerFactory&& other) : HTTPServerFactory()
{
    *this = std::move(other);
}

HTTPServerFactory& HTTPServerFactory::operator=(HTTPServerFactory&& other)
{
    if (this == &other) {
        return *this;
    }
    m_connectionManager = other.m_connectionManager;
    other.m_connectionManager = nullptr;
    m_reqHdlFctr = other.m_reqHdlFctr;
    other.m_reqHdlFctr = nullptr;
    m_inputConfig = other.m_inputConfig;
    m_name = std::move(other.m_name);
    other.m_name.clear();
    {
        Poco::Mutex::ScopedLock lock(m_containerMutex);
        Poco::Mutex::ScopedLock otherLock(other.m_containerMutex);
        // The servers this object had are stopped here by their wrappers, while the pool they run
        // on still exists; the pool is replaced a few lines below.
        m_serverContainer.clear();
        m_serverContainer = std::move(other.m_serverContainer);
        other.m_serverContainer.clear();
        // Servers keep a reference to their pool, so both move together. Moving the unique_ptr
        // leaves the pool at its address, and those references stay valid.
        m_serverThreads = std::move(other.m_serverThreads);
        m_boundPort = other.m_boundPort;
        other.m_boundPort = 0;
    }
    releaseBindings();
    // The other's bindings call the other object: bind this one instead.
    const bool wasBound = !other.httpRespondeBindingAddIp.isNull() || !other.httpRespondeBindingRemoveIp.isNull();
    other.releaseBindings();
    if (wasBound) {
        bindAdapterEvents();
    }
    return *this;
}

std::vector<std::string> HTTPServerFactory::serverAddresses() const
{
    Poco::Mutex::ScopedLock lock(m_containerMutex);
    std::vector<std::string> out;
    for (const auto& entry : m_serverContainer) {
        out.push_back(entry.first);
    }
    return out;
}

// Returns the real port, also when the configured one is 0. A result of 0 means that there is no
// server for this address.
Poco::UInt16 HTTPServerFactory::boundPort(const std::string& address) const
{
    Poco::Mutex::ScopedLock lock(m_containerMutex);
    const auto found = m_serverContainer.find(address);
    if (found == m_serverContainer.end() || found->second.isNull() || found->second->httpServer.isNull()) {
        return 0;
    }
    return found->second->httpServer->port();
}

std::string HTTPServerFactory::lastSocketError() const
{
    Poco::Mutex::ScopedLock lock(m_containerMutex);
    return m_lastSocketError;
}

// The caller owns the returned socket. On failure the result is null and the reason is kept for
// lastSocketError, where it stays after a later success.
ServerSocket* HTTPServerFactory::createServerSocket(const std::string& ip, Poco::UInt16 port)
{
    std::string why;
    try {
        return new ServerSocket(m_connectionManager, ip, port, listenBacklog);
    } catch (const Poco::Exception& e) {
        why = e.displayText();
    } catch (const std::exception& e) {
        why = e.what();
    }
    SFW_COMM_ERROR("Failed to create server socket: " << why);
    // startNewServer already holds this mutex when it calls; that works because Poco::Mutex is
    // recursive.
    Poco::Mutex::ScopedLock lock(m_containerMutex);
    m_lastSocketError = why;
    return nullptr;
}

// False means that the address already has a server or that its socket could not be opened. The
// lock is held from the check to the insertion, so two calls cannot start a server for the same
// address.
bool HTTPServerFactory::startNewServer(const std::string& adapterAddress)
{
    Poco::Mutex::ScopedLock lock(m_containerMutex);
    if (!m_serverThreads) {
        SFW_COMM_CRITICAL("startNewServer" << ": ThreadPool is not initialised");
        Poco::Bugcheck::bugcheck("ThreadPool is not initialised", __FILE__, __LINE__);
    }
    if (m_serverContainer.count(adapterAddress) != 0) {
        return false;
    }
    // With a configured port of 0 the system chooses for the first server, and later ones reuse
    // that choice: if "::1" was given 50123, the next adapter also asks for 50123.
    const Poco::UInt16 port = m_inputConfig.port != 0 ? m_inputConfig.port : m_boundPort;
    std::unique_ptr<ServerSocket> socket(createServerSocket(adapterAddress, port));
    if (!socket) {
        SFW_COMM_CRITICAL("Unable to start server " << m_name);
        return false;
    }
    SFW_COMM_TRACE("Listening on port " << socket->address().port());
    // A factory of its own per server: Poco tells a server's stop to every
    // connection made by the same factory, and one adapter's removal must
    // leave the other servers' connections alone.
    Poco::SharedPtr<Poco::Net::HTTPServer> server =
        new Poco::Net::HTTPServer(new FramedRequestHandlerFactory(m_reqHdlFctr), *m_serverThreads, *socket,
                                  m_inputConfig.createServerParameter());
    server->start();
    // Kept from the first server only, so that the adapters added later follow it.
    if (m_boundPort == 0) {
        m_boundPort = socket->address().port();
    }
    m_serverContainer[adapterAddress] = new ServerWrapper(server);
    return true;
}

bool HTTPServerFactory::startHTTPServer()
{
    if (m_connectionManager.isNull()) {
        Poco::Bugcheck::bugcheck("HTTPServerFactory: ClientConnectionManager is missing", __FILE__, __LINE__);
    }
    // The initial server comes before the event binding: addHTTPServerSocket ignores adapters as
    // long as the container is empty.
    if (!startNewServer(m_inputConfig.initIpAdapter)) {
        SFW_COMM_ERROR("Failed to start HTTP-Server for Localhost");
        return false;
    }
    m_connectionManager->notifyServerHasBeenStarted();
    if (m_inputConfig.localhostOnly) {
        SFW_COMM_NOTICE("Server \"" << m_name
                                    << "\" operates only on Localhost, skipped binding to Add/RemoveIpAdapter-Event.");
    } else if (!bindAdapterEvents()) {
        SFW_COMM_ERROR("Can not start HTTP Server! OEM-Dispatcher is not available!");
        return false;
    }
    SFW_COMM_INFO("Server " << m_name << " started successfully");
    return true;
}

// Returns false, with the handles unchanged, when no dispatcher is registered.
bool HTTPServerFactory::bindAdapterEvents()
{
    Poco::SharedPtr<OEMInterface::OEMDispatcher> dispatcher =
        ApplicationServices::getService<OEMInterface::OEMDispatcher>();
    if (dispatcher.isNull()) {
        return false;
    }
    httpRespondeBindingAddIp = dispatcher->bindResponse(Poco::delegate(this, &HTTPServerFactory::addHTTPServerSocket));
    httpRespondeBindingRemoveIp =
        dispatcher->bindResponse(Poco::delegate(this, &HTTPServerFactory::removeHTTPServerSocket));
    return true;
}

void HTTPServerFactory::releaseBindings()
{
    httpRespondeBindingAddIp = nullptr;
    httpRespondeBindingRemoveIp = nullptr;
}

// The pool and the remembered port stay, so a later startHTTPServer can run on the same pool and,
// with a configured port of 0, asks for the same port again.
bool HTTPServerFactory::stopHTTPServer()
{
    releaseBindings();
    ServerContainer_t stopped;
    {
        Poco::Mutex::ScopedLock lock(m_containerMutex);
        stopped.swap(m_serverContainer);
    }
    // Stopped outside the lock: an adapter event waiting for it sees an empty container.
    // A server's connection threads keep its dispatcher alive until they
    // end, so the servers go only once every thread of the pool has ended.
    for (auto& entry : stopped) {
        // Entries are never null here, as startNewServer stores a wrapper only around a started
        // server.
        entry.second->httpServer->stopAll(true);
    }
    if (m_serverThreads) {
        m_serverThreads->joinAll();
    }
    stopped.clear();
    return true;
}

void HTTPServerFactory::addHTTPServerSocket(OEMInterface::AddIPAdapterPayload& payload)
{
    if (payload.eventData == nullptr || payload.eventData->pIPAddressOfAdapter == nullptr) {
        SFW_COMM_INFO("Ignoring null IP adapter.");
        return;
    }
    const std::string text = payload.eventData->pIPAddressOfAdapter;
    // Held until the end, across startNewServer, so a shutdown cannot empty the container between
    // the check below and the insertion.
    Poco::Mutex::ScopedLock lock(m_containerMutex);
    // stopHTTPServer and the destructor swap the container out under this lock, so an event that
    // waited for it finds nothing and starts no server behind their back.
    if (m_serverContainer.empty()) {
        SFW_COMM_WARNING("HTTPServerFactory is shutting down! Ignore new ip-adapter.");
        return;
    }
    Poco::Net::IPAddress address;
    try {
        address = Poco::Net::IPAddress(text);
    } catch (const Poco::Exception& e) {
        SFW_COMM_WARNING("---> IpAdapter " << text << " is invalid: " << e.name() << " - " << e.message());
        return;
    }
    if (address.family() != Poco::Net::IPAddress::IPv6) {
        SFW_COMM_NOTICE("---> IpAdapter " << text << " is invalid: only IPv6 supported!");
        return;
    }
    // The text as received becomes the key, not the parsed address, so a removal has to use the
    // same spelling.
    if (startNewServer(text)) {
        SFW_COMM_INFO("---> IpAdapter " << text << " added for port: " << m_boundPort);
    } else {
        SFW_COMM_TRACE("---> IpAdapter " << text << " already registered");
    }
}

void HTTPServerFactory::removeHTTPServerSocket(OEMInterface::RemoveIPAdapterPayload& payload)
{
    if (payload.eventData == nullptr || payload.eventData->pIPAddressOfAdapter == nullptr) {
        SFW_COMM_INFO("Ignoring null IP adapter.");
        return;
    }
    const std::string text = payload.eventData->pIPAddressOfAdapter;
    // Keeps the server alive after its entry is erased, so that it can be stopped outside the lock
    // and other users of the container need not wait for it.
    ServerWrapper::Ptr removed;
    {
        Poco::Mutex::ScopedLock lock(m_containerMutex);
        const auto found = m_serverContainer.find(text);
        if (found == m_serverContainer.end()) {
            SFW_COMM_WARNING("---> Can't remove IpAdapter:" << text << ". Not registered.");
            return;
        }
        removed = found->second;
        m_serverContainer.erase(found);
    }
    if (!removed.isNull() && !removed->httpServer.isNull()) {
        removed->httpServer->stopAll(false);
    }
    SFW_COMM_INFO("---> IpAdapter:" << text << " removed");
}

} // namespace Wexa::Net
