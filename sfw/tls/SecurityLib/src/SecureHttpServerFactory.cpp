/*
 * Shares one SSL server manager among factories through the application services. The first
 * factory creates and publishes it, later ones adopt it, and the last to go withdraws it.
 */
#include "SecureHttpServerFactory.h"

#include <Poco/Exception.h>

#include <sfw/util/ApplicationServices.h>

#include "SSLServerSocket.h"

namespace Wexa::Sec {

SecureHttpServerFactory::SecureHttpServerFactory(const Parameter& param,
                                                 Poco::Net::HTTPRequestHandlerFactory::Ptr reqHdlFctr)
    : Wexa::Net::HTTPServerFactory(param, reqHdlFctr)
{
    Poco::SharedPtr<SSLServerManager::Ptr> published = ApplicationServices::getService<SSLServerManager::Ptr>();
    if (!published.isNull()) {
        m_sslMgr = *published;
        // An adopted manager keeps the common name it has; this factory's param.name is not
        // applied.
        return;
    }
    m_sslMgr = new SSLServerManager(ApplicationServices::getService<Wexa::Net::ClientConnectionManager>());
    m_sslMgr->setCommonName(param.name);
    m_sslMgr->enableEventLog();
    ApplicationServices::registerService<SSLServerManager::Ptr>(
        Poco::SharedPtr<SSLServerManager::Ptr>(new SSLServerManager::Ptr(m_sslMgr)));
}

SecureHttpServerFactory::~SecureHttpServerFactory()
{
    // Two references mean this member and the published pointer. With two factories the count is
    // 3, so the first to go leaves the service registered and the second removes it.
    if (!m_sslMgr.isNull() && m_sslMgr->referenceCount() == 2) {
        Poco::SharedPtr<SSLServerManager::Ptr> published = ApplicationServices::getService<SSLServerManager::Ptr>();
        // Another manager may have been published meanwhile; that one must stay.
        if (!published.isNull() && published->get() == m_sslMgr.get()) {
            published = nullptr;
            ApplicationServices::unregisterService<SSLServerManager::Ptr>();
        }
    }
    m_sslMgr = nullptr;
}

Wexa::Net::ServerSocket* SecureHttpServerFactory::createServerSocket(const std::string& ip, Poco::UInt16 port)
{
    if (m_sslMgr.isNull()) {
        throw Poco::NullPointerException();
    }
    // Null when the socket could not be set up.
    return m_sslMgr->createServerSocket(ip, port);
}

} // namespace Wexa::Sec
