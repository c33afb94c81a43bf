// A TLS channel manager for tests that talk to real TLS peers: TLS 1.2 (or
// DTLS 1.2) with a pre-shared key on Botan 2, cipher suite
// TLS_PSK_WITH_AES_128_GCM_SHA256. Every pair of endpoints gets a
// mandatory-TLS channel.
//
// The configuration file named by create_component is JSON:
//   {"psk_identity": "<text>", "psk_key": "<key in hex>"}
// The key is never logged.

#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <botan/hex.h>
#include <botan/system_rng.h>
#include <botan/tls_callbacks.h>
#include <botan/tls_client.h>
#include <botan/tls_policy.h>
#include <botan/tls_server.h>
#include <botan/tls_session_manager.h>
#include <nlohmann/json.hpp>

#include "nx/tls_manager/tls_manager.h"

namespace {

using namespace nx::tls_manager;

void log_error(const std::string& text) { std::fprintf(stderr, "botan_psk_plugin: %s\n", text.c_str()); }

// build checks both parts for emptiness before a component takes them over.
struct Psk {
    std::string identity;
    Botan::SymmetricKey key;
};

// Client and server are built with the same policy, which leaves one cipher suite to negotiate. A
// peer with nothing in common with it fails the handshake; there is no weaker choice to fall back
// to.
class Psk_policy final : public Botan::TLS::Policy {
public:
    std::vector<std::string> allowed_ciphers() const override { return {"AES-128/GCM"}; }
    // GCM authenticates the records itself, so there is no separate HMAC. Botan lists such suites
    // under the name AEAD, and without this entry the one cipher allowed above could not be
    // chosen.
    std::vector<std::string> allowed_macs() const override { return {"AEAD"}; }
    std::vector<std::string> allowed_key_exchange_methods() const override { return {"PSK"}; }
    bool allow_tls10() const override { return false; }
    bool allow_tls11() const override { return false; }
    bool allow_tls12() const override { return true; }
    bool allow_dtls10() const override { return false; }
    bool allow_dtls12() const override { return true; }
};

class Psk_credentials final : public Botan::Credentials_Manager {
public:
    explicit Psk_credentials(const Psk& psk) : m_psk(psk) {}

    std::string psk_identity_hint(const std::string&, const std::string&) override { return {}; }
    std::string psk_identity(const std::string&, const std::string&, const std::string&) override
    {
        return m_psk.identity;
    }
    // A client is asked with the identity that psk_identity returned, so the comparison matters
    // for a server, where the peer chose the identity.
    Botan::SymmetricKey psk(const std::string& type, const std::string&, const std::string& identity) override
    {
        // A server that does not know the identity answers with an empty
        // key, which ends the handshake with unknown_psk_identity.
        if (type == "tls-server" && identity != m_psk.identity) {
            return Botan::SymmetricKey();
        }
        return m_psk.key;
    }

private:
    // Refers to the Psk inside the component that made the channel. The channel holds no copy of
    // the key, and the component must not be destructed while one of its channels is alive.
    const Psk& m_psk;
};

// One session. The engine in m_tls calls back through the privately inherited Botan callbacks,
// which pass ciphertext, plaintext and state on to the owner's callbacks. The session starts with
// change_state(tls_active) and ends once, when m_ended is set; after that, plaintext in either
// direction is dropped.
template <typename Base, bool client_side>
class Psk_channel final : public Base, private Botan::TLS::Callbacks {
public:
    Psk_channel(const Psk& psk, const Psk_policy& policy, bool datagram)
        : m_credentials(psk), m_policy(policy), m_datagram(datagram)
    {}

    void register_callbacks(nx::tls_manager::Callbacks& callbacks) override { m_callbacks = &callbacks; }

    void change_state(State state) override
    {
        // States other than the three handled here are ignored. An engine that throws ends the
        // session through fail, so the owner hears of a failed start by state_change and not by an
        // exception.
        try {
            if (state == State::tls_active) {
                start();
            } else if (state == State::closed || state == State::tls_shutdown) {
                // Closing comes before the report, because close sends its close_notify alert
                // through tls_emit_data and the owner may drop the connection once it hears of the
                // end. Without an open engine the report still goes out.
                if (m_tls && !m_tls->is_closed()) {
                    m_tls->close();
                }
                report_end(state);
            }
        } catch (const std::exception& error) {
            fail(error.what());
        }
    }

    void receive(const std::uint8_t* data, std::size_t length) override
    {
        if (!m_tls || m_ended) {
            return;
        }
        try {
            m_tls->received_data(data, length);
        } catch (const std::exception& error) {
            // The engine has sent its fatal alert already.
            fail(error.what());
        }
    }

    void send(const std::uint8_t* data, std::size_t length) override
    {
        // Sending before the session was started is the caller's mistake. The throw stands outside
        // the try below, so it reaches the caller and does not end the session.
        if (!m_tls) {
            const char* text =
                client_side ? "TLS client send called without channel" : "TLS server send called without channel";
            log_error(text);
            throw std::runtime_error(text);
        }
        if (m_ended) {
            return;
        }
        // The engine throws if application data is sent before the handshake is complete, and that
        // ends the session.
        try {
            m_tls->send(data, length);
        } catch (const std::exception& error) {
            fail(error.what());
        }
    }

    void destruct() override { delete this; }
    std::size_t get_local_identity(char*, std::size_t) override { return 0; }
    std::size_t get_remote_identity(char*, std::size_t) override { return 0; }

private:
    // Private, so that destruct is the way to release a channel and the delete runs in the library
    // that did the new.
    ~Psk_channel() override = default;

    void start()
    {
        // A second tls_active changes nothing. The callbacks must be registered first, because the
        // client's constructor already sends its ClientHello through tls_emit_data, before m_tls
        // is assigned.
        if (m_tls || m_callbacks == nullptr) {
            return;
        }
        // The base is private, so the conversion has to be made inside the class; make_unique
        // would have no access to it.
        Botan::TLS::Callbacks& callbacks = *this;
        if constexpr (client_side) {
            const auto version =
                m_datagram ? Botan::TLS::Protocol_Version::DTLS_V12 : Botan::TLS::Protocol_Version::TLS_V12;
            m_tls = std::make_unique<Botan::TLS::Client>(callbacks, m_sessions, m_credentials, m_policy, m_rng,
                                                         Botan::TLS::Server_Information(), version);
        } else {
            // A server sends nothing yet; it waits for the ClientHello to come in through receive.
            m_tls =
                std::make_unique<Botan::TLS::Server>(callbacks, m_sessions, m_credentials, m_policy, m_rng, m_datagram);
        }
    }

    // A failed session ends; the engine is closed where it still can be.
    void fail(const std::string& why)
    {
        log_error(why);
        if (m_tls && !m_tls->is_closed()) {
            try {
                m_tls->close();
            } catch (const std::exception&) {
                // Nothing more can be sent; the report below still goes out.
            }
        }
        report_end(State::closed);
    }

    // The owner hears about the end of the session once.
    void report_end(State state)
    {
        if (m_ended) {
            return;
        }
        // Set before the callback, so that an owner who calls change_state(closed) from inside
        // state_change does not get a second report.
        m_ended = true;
        if (m_callbacks != nullptr) {
            m_callbacks->state_change(state);
        }
    }

    // Not held back by m_ended, since a closing alert may still have to go out. m_callbacks needs
    // no check, because start makes no engine without it.
    void tls_emit_data(const std::uint8_t data[], std::size_t size) override { m_callbacks->send(data, size); }

    void tls_record_received(std::uint64_t sequence, const std::uint8_t data[], std::size_t size) override
    {
        if (!m_ended) {
            m_callbacks->receive(sequence, data, size);
        }
    }

    void tls_alert(Botan::TLS::Alert alert) override
    {
        // A warning other than close_notify leaves the session running.
        if (alert.type() == Botan::TLS::Alert::CLOSE_NOTIFY || alert.is_fatal()) {
            report_end(State::closed);
        }
    }

    // False tells the engine not to store the session. The session manager is a no-op as well, so
    // connections do a full handshake with the key instead of resuming.
    bool tls_session_established(const Botan::TLS::Session&) override { return false; }

    // Only once the engine accepts application data.
    void tls_session_activated() override
    {
        if (!m_ended) {
            m_callbacks->state_change(State::tls_active);
        }
    }

    nx::tls_manager::Callbacks* m_callbacks = nullptr;
    Psk_credentials m_credentials;
    const Psk_policy& m_policy;
    bool m_datagram;
    bool m_ended = false;
    Botan::System_RNG m_rng;
    Botan::TLS::Session_Manager_Noop m_sessions;
    // Declared last and so destroyed first: the engine holds references to the credentials, the
    // random generator and the session manager above.
    std::unique_ptr<Botan::TLS::Channel> m_tls;
};

class Psk_component final : public Component, public Com_endpoints {
public:
    explicit Psk_component(Psk psk) : m_psk(std::move(psk)) {}

    Com_endpoints& get_com_endpoints() override { return *this; }
    void destruct() override { delete this; }

    Client* create_client(std::size_t, const std::uint8_t*, std::uint16_t, const std::uint8_t*, bool datagram,
                          Policy* policy) override
    {
        return make<Client, true>(datagram, policy);
    }
    Server* create_server(std::size_t, const std::uint8_t*, std::uint16_t, const std::uint8_t*, bool datagram,
                          Policy* policy) override
    {
        return make<Server, false>(datagram, policy);
    }
    // Channels requested by security level or by certificates are not offered, which null tells
    // the caller.
    Client* create_client(const char*, Security_level, bool) override { return nullptr; }
    Server* create_server(const char*, Security_level, bool) override { return nullptr; }
    Client* create_client(const char*, const Cert_store_param*, const Cert_config*, bool) override { return nullptr; }
    Server* create_server(const char*, const Cert_store_param*, const Cert_config*, bool) override { return nullptr; }

private:
    ~Psk_component() override = default;

    template <typename Base, bool client_side>
    Base* make(bool datagram, Policy* policy)
    {
        // The policy is written only once the channel exists. If the constructor throws, the
        // caller's value stays as it was and null is returned.
        try {
            auto* channel = new Psk_channel<Base, client_side>(m_psk, m_policy, datagram);
            if (policy != nullptr) {
                *policy = Policy::tls_mandatory;
            }
            return channel;
        } catch (const std::exception& error) {
            log_error(std::string("channel not made: ") + error.what());
            return nullptr;
        }
    }

    Psk m_psk;
    Psk_policy m_policy;
};

Component* build(const char* path)
{
    if (path == nullptr) {
        log_error("no configuration path");
        return nullptr;
    }
    std::ifstream file(path);
    if (!file) {
        log_error(std::string("cannot read the configuration ") + path);
        return nullptr;
    }
    // With exceptions turned off, text that is not JSON gives a discarded value, which fails
    // is_object. The order of the tests matters: operator[] on a const object requires the key to
    // exist, so contains has to come first.
    const auto config = nlohmann::json::parse(file, nullptr, false);
    if (!config.is_object() || !config.contains("psk_identity") || !config["psk_identity"].is_string() ||
        !config.contains("psk_key") || !config["psk_key"].is_string()) {
        log_error(std::string("the configuration needs the texts psk_identity and psk_key: ") + path);
        return nullptr;
    }
    Psk psk;
    psk.identity = config["psk_identity"].get<std::string>();
    try {
        // Two digits make one byte: "0a1b" gives the two bytes 0A 1B, while "0a1" throws. The
        // handler leaves out the exception's text, which can quote a character of the key.
        psk.key = Botan::SymmetricKey(Botan::hex_decode_locked(config["psk_key"].get<std::string>()));
    } catch (const std::exception&) {
        log_error(std::string("psk_key is not hexadecimal in ") + path);
        return nullptr;
    }
    // A key text without digits decodes without an error, so it is caught here. psk uses an empty
    // key to mean an unknown identity, so a configured key must not be empty.
    if (psk.identity.empty() || psk.key.length() == 0) {
        log_error(std::string("empty psk_identity or psk_key in ") + path);
        return nullptr;
    }
    return new Psk_component(std::move(psk));
}

} // namespace

extern "C" {

nx::tls_manager::Component* create_component(const char* path)
{
    // Failures come out as null, so no exception crosses the library boundary.
    try {
        return build(path);
    } catch (const std::exception& error) {
        log_error(error.what());
        return nullptr;
    } catch (...) {
        return nullptr;
    }
}
}
