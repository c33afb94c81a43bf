#pragma once

// The HTTP servers of one framework service: one on an initial adapter
// address (the IPv6 loopback unless configured otherwise) and, unless the
// service is limited to the local host, one on every IPv6 adapter address
// that the host announces (host event 501), removed again when the host
// withdraws it (502). All servers share the port, one request handler
// factory, one worker pool and the process's client connection manager.

#include <map>
#include <memory>
#include <string>

#include <Poco/Mutex.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/SharedPtr.h>
#include <Poco/ThreadPool.h>

#include "ClientConnectionManager.h"
#include "OEMDispatcherBindingDefinitions.h"
#include "OEMDispatcherPayloads.h"
#include "ServerSocket.h"

namespace Wexa::Net {

class HTTPServerFactory {
public:
    struct Parameter {
        std::string name = "UnnamedMicroService";
        std::string initIpAdapter;
        Poco::UInt16 port = 0;
        Poco::UInt32 keepAliveTimeout = 0;
        bool localhostOnly = false;
        Poco::UInt32 serverThreadPoolMinThreads = 2;
        Poco::UInt32 serverThreadPoolMaxThreads = 0;

        Poco::Net::HTTPServerParams::Ptr createServerParameter() const;
    };

    struct ServerWrapper {
        using Ptr = Poco::SharedPtr<ServerWrapper>;
        explicit ServerWrapper(Poco::SharedPtr<Poco::Net::HTTPServer> server) : httpServer(std::move(server)) {}
        ~ServerWrapper();
        ServerWrapper(const ServerWrapper&) = delete;
        ServerWrapper& operator=(const ServerWrapper&) = delete;
        Poco::SharedPtr<Poco::Net::HTTPServer> httpServer;
    };

    using ServerContainer_t = std::map<std::string, ServerWrapper::Ptr>;

    HTTPServerFactory(const Parameter& param, Poco::Net::HTTPRequestHandlerFactory::Ptr reqHdlFctr);
    virtual ~HTTPServerFactory();
    HTTPServerFactory(const HTTPServerFactory&) = delete;
    HTTPServerFactory& operator=(const HTTPServerFactory&) = delete;
    // A moved started factory re-binds its adapter events to itself.
    HTTPServerFactory(HTTPServerFactory&& other);
    HTTPServerFactory& operator=(HTTPServerFactory&& other);

    virtual bool startup() { return startHTTPServer(); }
    virtual bool shutdown() { return stopHTTPServer(); }
    // The listening socket of one server; null on failure. The caller owns it.
    virtual ServerSocket* createServerSocket(const std::string& ip, Poco::UInt16 port);

    const std::string& getServerName() const { return m_name; }
    const Parameter& getServerParameters() const { return m_inputConfig; }
    // The addresses that have a running server, in order.
    std::vector<std::string> serverAddresses() const;
    // The port the server on `address` listens on (0: none); with port 0 in
    // the parameters the system chose it.
    Poco::UInt16 boundPort(const std::string& address) const;
    // Why the last server socket could not be made (empty: no failure), for
    // a program that tells its user.
    std::string lastSocketError() const;

    void addHTTPServerSocket(OEMInterface::AddIPAdapterPayload& payload);
    void removeHTTPServerSocket(OEMInterface::RemoveIPAdapterPayload& payload);

protected:
    bool startHTTPServer();
    bool stopHTTPServer();
    bool startNewServer(const std::string& adapterAddress);
    void checkDefaultParameter();

private:
    HTTPServerFactory();
    bool bindAdapterEvents();
    void releaseBindings();

    ClientConnectionManager::Ptr m_connectionManager;
    Parameter m_inputConfig;
    std::string m_name;
    Poco::Net::HTTPRequestHandlerFactory::Ptr m_reqHdlFctr;
    ServerContainer_t m_serverContainer;
    std::unique_ptr<Poco::ThreadPool> m_serverThreads;
    mutable Poco::Mutex m_containerMutex;
    // The port every server uses; the first server's when the parameters ask for an ephemeral one.
    Poco::UInt16 m_boundPort = 0;
    std::string m_lastSocketError; // under m_containerMutex
    OEMInterface::BindContext::Ptr httpRespondeBindingAddIp;
    OEMInterface::BindContext::Ptr httpRespondeBindingRemoveIp;
};

std::string generateServerName(const HTTPServerFactory::Parameter& params);

} // namespace Wexa::Net
