#pragma once

// The framework's HTTP server factory with TLS 1.2 PSK underneath: the same
// servers (loopback and the host's adapters), each on a listening TLS
// socket of the one server manager of the process, which the first secure
// factory creates and publishes and later ones share. The last one
// destroyed with no listening socket left withdraws it.

#include <Poco/Net/HTTPRequestHandlerFactory.h>

#include "Http/HTTPServerFactory.h"
#include "SSLManager.h"

namespace Wexa::Sec {

class SecureHttpServerFactory : public Wexa::Net::HTTPServerFactory {
public:
    explicit SecureHttpServerFactory(const Parameter& param, Poco::Net::HTTPRequestHandlerFactory::Ptr reqHdlFctr);
    ~SecureHttpServerFactory() override;
    SecureHttpServerFactory(const SecureHttpServerFactory&) = delete;
    SecureHttpServerFactory& operator=(const SecureHttpServerFactory&) = delete;

    const SSLServerManager::Ptr& sslManager() const { return m_sslMgr; }

protected:
    Wexa::Net::ServerSocket* createServerSocket(const std::string& ip, Poco::UInt16 port) override;

private:
    SSLServerManager::Ptr m_sslMgr;
};

} // namespace Wexa::Sec
