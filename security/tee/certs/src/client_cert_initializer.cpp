/*
 * Creates the process-wide initializer and the token lock on first use; the interface's accessor
 * and the class's own hand out the same object.
 */
#include "qzg/tee/client_cert_initializer_impl.h"

#include <botan/version.h>

#include "ara/log/logging.h"
#include "token_lock.h"

namespace qzg::tee {

Token_lock& token_lock()
{
    // Allocated once and never freed, so the lock stays usable while other static objects are
    // destroyed at process exit.
    static Token_lock& lock = *new Token_lock;
    return lock;
}

ClientCertInitializer::ClientCertInitializer()
    : m_logger(ara::log::CreateLogger("CCIA", "default context of CCI API"))
{
    m_logger.LogDebug() << "Created an instance of CCI API Lib";
    m_logger.LogDebug() << std::string("Botan version: ") + Botan::short_version_cstr();
}

std::shared_ptr<ClientCertInitializer> ClientCertInitializer::getInstance()
{
    static std::shared_ptr<ClientCertInitializer>& instance =
        *new std::shared_ptr<ClientCertInitializer>(std::make_shared<ClientCertInitializer>());
    return instance;
}

std::shared_ptr<ClientCertInitializerAPI> ClientCertInitializerAPI::get_instance()
{
    return ClientCertInitializer::getInstance();
}

} // namespace qzg::tee
