/*
 * Translates between a Botan endpoint and the channel that owns it. Botan calls the tls_ overrides
 * while it works on data, and the channel calls the set_ methods to report a state, replace the
 * key pins or note that it asked for the shutdown. Both paths share the plain members below, which
 * have no lock, so calls must not overlap.
 */
#pragma once

// What a Botan endpoint reports about its session, turned into calls of the
// channel owner's callbacks: protected bytes, decrypted data and states.
// Runs only inside a call of its channel, on the owner's thread.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <botan/tls_callbacks.h>

#include "logging.h"
#include "nx/tls_manager/tls_manager.h"

namespace nx::tls_manager_botan {

// Adds to Botan's callbacks the three calls with which a channel steers its adapter, so the
// channel depends on this interface alone.
class Callbacks_adapter_base : public Botan::TLS::Callbacks {
public:
    virtual void set_shutdown_requested(bool requested) = 0;
    virtual void set_pinning_hashes(const std::vector<std::string>& hashes) = 0;
    virtual void set_state(nx::tls_manager::State state) = 0;
};

class Callbacks_adapter final : public Callbacks_adapter_base {
public:
    // `peer_identity` binds a DTLS server's hello-verify cookie; empty: the
    // channel's name.
    Callbacks_adapter(nx::tls_manager::Callbacks* callbacks, const std::string& name, std::uint16_t instance,
                      std::function<void()> release, bool close_on_close_notify, std::string peer_identity = {});

    void tls_emit_data(const std::uint8_t data[], std::size_t size) override;
    void tls_record_received(std::uint64_t sequence, const std::uint8_t data[], std::size_t size) override;
    void tls_alert(Botan::TLS::Alert alert) override;
    bool tls_session_established(const Botan::TLS::Session& session) override;
    void tls_session_activated() override;
    void tls_verify_cert_chain(const std::vector<Botan::X509_Certificate>& chain,
                               const std::vector<std::shared_ptr<const Botan::OCSP::Response>>& ocsp,
                               const std::vector<Botan::Certificate_Store*>& trusted_roots, Botan::Usage_Type usage,
                               const std::string& hostname, const Botan::TLS::Policy& policy) override;
    void tls_inspect_handshake_msg(const Botan::TLS::Handshake_Message& message) override;
    void tls_modify_extensions(Botan::TLS::Extensions& extensions, Botan::TLS::Connection_Side side) override;
    void tls_examine_extensions(const Botan::TLS::Extensions& extensions, Botan::TLS::Connection_Side side) override;
    std::string tls_peer_network_identity() override;

    void set_shutdown_requested(bool requested) override { m_shutdown_requested = requested; }
    // Replaces the earlier list as a whole; an empty list lifts the restriction again.
    void set_pinning_hashes(const std::vector<std::string>& hashes) override { m_pinning_hashes = hashes; }
    void set_state(nx::tls_manager::State state) override;

    // Gives the Base64 text of the SHA-256 of the bytes, the form in which pins are listed.
    std::string calculate_public_key_hash(std::vector<std::uint8_t> bytes) const;
    bool found_hash_pin(const std::string& pin) const;

private:
    nx::tls_manager::Callbacks* m_callbacks;
    std::string m_name;
    Instance_logger m_logger;
    // Runs when the end of the session is reported. It must tolerate repeats: tls_shutdown
    // followed by closed runs it twice.
    std::function<void()> m_release;
    // With true a peer's close_notify reports tls_shutdown and then closed, with false
    // tls_shutdown alone.
    bool m_close_on_close_notify;
    // Once true, a close_notify counts as the answer to our own close and reports closed alone.
    bool m_shutdown_requested = false;
    std::vector<std::string> m_pinning_hashes;
    std::string m_peer_identity;
};

} // namespace nx::tls_manager_botan
