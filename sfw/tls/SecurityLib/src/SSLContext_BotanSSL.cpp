/*
 * Holds the Botan context of a manager and swaps in a new one when setTLSType picks a role. Each
 * new context is configured completely before it replaces the old one.
 */
#include <Poco/Exception.h>

#include "CryptoLib/botanssl/BotanContext.h"
#include "SSLManager.h"
#include "TlsLog.h"

namespace Wexa::Sec {

SSLContext::SSLContext() : m_botanSSLContext(new Botan::BotanContext) {}

SSLContext::~SSLContext() = default;

Poco::SharedPtr<Botan::BotanContext> SSLContext::getSSL() const { return m_botanSSLContext; }

void SSLContext::setTLSType(TLS_Type type)
{
    switch (type) {
    case Server: {
        Poco::SharedPtr<Botan::BotanContext> fresh(new Botan::BotanContext);
        fresh->setTLSType(Botan::BotanContext::BotanServer);
        // Holders of a pointer from an earlier getSSL keep the previous context alive and
        // unchanged; only later calls see the new one.
        m_botanSSLContext = fresh;
        return;
    }
    case PSKClient_NULL:
        // Only logs: the context in place stays, and the caller gets no exception.
        SFW_TLS_ERROR("SSLContext::setTLSType: BotanSSL doesn't support PSK-NULL-SHA256 ciphersuit!");
        break;
    case PSKClient_AES_128_CBC: {
        Poco::SharedPtr<Botan::BotanContext> fresh(new Botan::BotanContext);
        fresh->setTLSType(Botan::BotanContext::BotanClient);
        fresh->setCipherList("PSK_WITH_AES_128_CBC_SHA256");
        m_botanSSLContext = fresh;
        break;
    }
    default:
        SFW_TLS_ERROR("SSLContext::setTLSType: unknown type " << static_cast<int32_t>(type));
        return;
    }
    if (m_botanSSLContext.isNull()) {
        throw Poco::NotFoundException("SSLContext::setTLSType: failed to init BotanSSL context");
    }
}

} // namespace Wexa::Sec
