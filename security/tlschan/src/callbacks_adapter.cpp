#include "callbacks_adapter.h"

#include <set>

#include <botan/base64.h>
#include <botan/hash.h>
#include <botan/tls_ciphersuite.h>
#include <botan/tls_exceptn.h>
#include <botan/tls_extensions.h>
#include <botan/tls_handshake_msg.h>
#include <botan/tls_policy.h>
#include <botan/tls_session.h>
#include <botan/x509path.h>

#include "helpers.h"

namespace nx::tls_manager_botan {

using nx::tls_manager::State;

Callbacks_adapter::Callbacks_adapter(nx::tls_manager::Callbacks* callbacks, const std::string& name,
                                     std::uint16_t instance, std::function<void()> release, bool close_on_close_notify,
                                     std::string peer_identity)
    : m_callbacks(callbacks), m_name(name), m_logger(instance), m_release(std::move(release)),
      m_close_on_close_notify(close_on_close_notify), m_peer_identity(std::move(peer_identity))
{}

void Callbacks_adapter::set_state(State state)
{
    if (state == State::closed || state == State::tls_active || state == State::tls_shutdown) {
        // The credentials need the token no longer; closing twice is harmless.
        m_release();
    }
    m_callbacks->state_change(state);
}

void Callbacks_adapter::tls_emit_data(const std::uint8_t data[], std::size_t size)
{
    m_logger.verbose() << "Sending data, length: " << static_cast<std::uint64_t>(size);
    m_callbacks->send(data, size);
}

void Callbacks_adapter::tls_record_received(std::uint64_t sequence, const std::uint8_t data[], std::size_t size)
{
    m_logger.verbose() << "Providing decrypted data, length: " << static_cast<std::uint64_t>(size);
    m_callbacks->receive(sequence, data, size);
}

void Callbacks_adapter::tls_alert(Botan::TLS::Alert alert)
{
    m_logger.warn() << "TLS alert received: " << alert.type_string();
    if (alert.is_fatal()) {
        m_logger.fatal() << "Fatal TLS alert: session will be closed: " << alert.type_string();
        set_state(State::closed);
    }
    if (alert.type() == Botan::TLS::Alert::CLOSE_NOTIFY) {
        if (m_close_on_close_notify || m_shutdown_requested) {
            m_logger.warn() << "CLOSE_NOTIFY alert: session will be closed";
            if (!m_shutdown_requested) {
                // The peer's authenticated close_notify, told apart from a
                // session that failed: only this closure may let an owner
                // go on in plain text.
                set_state(State::tls_shutdown);
            }
            set_state(State::closed);
        } else {
            m_logger.warn() << "CLOSE_NOTIFY alert: waiting for last will";
            set_state(State::tls_shutdown);
        }
    }
}

bool Callbacks_adapter::tls_session_established(const Botan::TLS::Session& session)
{
    m_logger.info() << "TLS session established: Handshake completed";
    m_logger.info() << "Version:     " << session.version().to_string();
    m_logger.info() << "Ciphersuite: " << Botan::TLS::Ciphersuite::by_id(session.ciphersuite_code()).to_string();
    set_state(State::tls_setup);
    return false;
}

void Callbacks_adapter::tls_session_activated()
{
    m_logger.info() << "TLS session activated";
    set_state(State::tls_active);
}

void Callbacks_adapter::tls_verify_cert_chain(const std::vector<Botan::X509_Certificate>& chain,
                                              const std::vector<std::shared_ptr<const Botan::OCSP::Response>>& ocsp,
                                              const std::vector<Botan::Certificate_Store*>& trusted_roots,
                                              Botan::Usage_Type usage, const std::string& hostname,
                                              const Botan::TLS::Policy& policy)
{
    const Botan::Path_Validation_Restrictions restrictions(policy.require_cert_revocation_info(),
                                                           policy.minimum_signature_strength(), false,
                                                           std::chrono::seconds::zero());
    const auto result = Botan::x509_path_validate(
        chain, restrictions, trusted_roots, usage == Botan::Usage_Type::TLS_SERVER_AUTH ? hostname : std::string(),
        usage, std::chrono::system_clock::now(), tls_verify_cert_chain_ocsp_timeout(), ocsp);
    if (!result.successful_validation()) {
        if (result.result() == Botan::Certificate_Status_Code::CERT_ISSUER_NOT_FOUND) {
            nx::tls_manager::error_code = nx::tls_manager::Tls_error_code::cert_issuer_not_found;
        }
        throw Botan::TLS::TLS_Exception(Botan::TLS::Alert::BAD_CERTIFICATE,
                                        "Certificate validation failure: " + result.result_string());
    }
    for (const auto& certificate : result.cert_path()) {
        if (found_hash_pin(calculate_public_key_hash(certificate->subject_public_key_info()))) {
            return;
        }
    }
    throw Botan::TLS::TLS_Exception(Botan::TLS::Alert::BAD_CERTIFICATE, "TLS public key pinning failed");
}

void Callbacks_adapter::tls_inspect_handshake_msg(const Botan::TLS::Handshake_Message& message)
{
    m_logger.info() << "Handshake message: " << message.type_string();
}

void Callbacks_adapter::tls_modify_extensions(Botan::TLS::Extensions& extensions, Botan::TLS::Connection_Side)
{
    extensions.remove_extension(Botan::TLS::TLSEXT_SESSION_TICKET);
}

void Callbacks_adapter::tls_examine_extensions(const Botan::TLS::Extensions& extensions,
                                               Botan::TLS::Connection_Side side)
{
    std::string text = side == Botan::TLS::CLIENT ? "Client" : "Server";
    text += " extension(s): ";
    const auto types = extensions.extension_types();
    for (const auto type : std::set<Botan::TLS::Handshake_Extension_Type>(types.begin(), types.end())) {
        text += "[" + std::to_string(static_cast<unsigned>(type)) + "] ";
    }
    m_logger.debug() << text;
}

std::string Callbacks_adapter::tls_peer_network_identity()
{
    return m_peer_identity.empty() ? m_name : m_peer_identity;
}

std::string Callbacks_adapter::calculate_public_key_hash(std::vector<std::uint8_t> bytes) const
{
    auto hash = Botan::HashFunction::create_or_throw("SHA-256");
    hash->update(bytes);
    return Botan::base64_encode(hash->final());
}

bool Callbacks_adapter::found_hash_pin(const std::string& pin) const
{
    return m_pinning_hashes.empty() ||
        std::find(m_pinning_hashes.begin(), m_pinning_hashes.end(), pin) != m_pinning_hashes.end();
}

} // namespace nx::tls_manager_botan
