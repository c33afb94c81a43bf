#include "tee_session_factory.h"

#include "exceptions.h"
#include "logging.h"

namespace nx::tls_manager_botan {

Tee_session_factory::Tee_session_factory(const Token_settings& settings)
{
    auto& log = Plugin_log::get_instance();
    log.LogDebug() << "Initializing PKCS #11 module with OP-TEE";
    m_module = nx::pkcs11::Module::acquire(settings.module_path);
    if (!m_module) {
        throw Tls_manager_exception("Cannot initialize PKCS #11 module");
    }
    log.LogDebug() << "Tee_session_factory created";
    // Providers list blank tokens too; only an initialised one (or the one
    // named by the configuration) holds our keys.
    const auto slot = nx::pkcs11::select_token(*m_module, settings.token_label);
    if (!slot) {
        log.LogError() << "No slots available in OP-TEE";
        throw Tls_manager_exception("No slots available in OP-TEE");
    }
    m_slot = *slot;
}

std::unique_ptr<nx::pkcs11::Session> Tee_session_factory::create_session() const
{
    return std::make_unique<nx::pkcs11::Session>(m_module, m_slot);
}

} // namespace nx::tls_manager_botan
