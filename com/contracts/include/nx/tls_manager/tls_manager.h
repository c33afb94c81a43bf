#pragma once

// The interface of the TLS channel manager plug-in, shared by the plug-in and
// by everyone who loads or links it. Objects the plug-in makes are released
// only by their own destruct operation, never deleted by their users; the
// protected destructors enforce that.

#include <cstddef>
#include <cstdint>

namespace nx::tls_manager {

enum class State : std::uint32_t {
    closed = 0,
    tls_not_active = 1,
    tls_active = 2,
    tls_setup = 3,
    tls_shutdown = 4,
};

enum class Policy : std::uint32_t {
    unknown = 0, // not decided
    tls_mandatory = 1,
    optional = 2,
    no_tls = 3,
};

// Every value other than authentic counts as confidential.
enum class Security_level : std::uint32_t {
    confidential = 0,
    authentic = 1,
};

enum class Cipher_suite_id : std::uint32_t {
    DHE_RSA_AES128_SHA256 = 0,
    DHE_RSA_AES256_SHA256 = 1,
    DHE_RSA_AES128_GCM_SHA256 = 2,
    ECDHE_RSA_AES128_GCM_SHA256 = 3,
    ECDHE_ECDSA_AES128_GCM_SHA256 = 4,
    ECDHE_RSA_AES128_SHA256 = 5,
    ECDHE_ECDSA_AES128_SHA256 = 6,
    ECDHE_RSA_CHACHA20_POLY1305 = 7,
    ECDHE_ECDSA_CHACHA20_POLY1305 = 8,
};

enum class Tls_error_code : std::uint32_t {
    unknown_error = 0,
    no_certs_for_cert_set = 1,
    cert_store_unavailable = 2,
    cert_issuer_not_found = 3,
};

// Texts owned by the caller, valid for the duration of the call.
struct Cert_store_param {
    const char* store_id; // non-null, non-empty
    const char* cert_set_id; // non-null
};

struct Cert_config {
    static constexpr int max_cipher_suites = 9;
    static constexpr int max_pinning_hashes = 10;
    static constexpr int pinning_hash_length = 44; // Base64 of a SHA-256 digest, no NUL

    Cipher_suite_id cipher_suites[max_cipher_suites]; // in order of preference
    std::int32_t cipher_suite_count;
    char pinning_hashes[max_pinning_hashes][pinning_hash_length];
    std::uint64_t pinning_hash_count; // 0 switches pinning off
    bool revocation_check;
};

// The empty root of the interfaces below.
class Interface {
public:
    virtual ~Interface() = default;
};

// Implemented by the owner of a channel; the channel calls it only from
// inside its own receive, send and change_state.
class Callbacks : Interface {
public:
    // Protected bytes to put on the wire, unchanged and in order.
    virtual void send(const std::uint8_t* data, std::size_t length) = 0;
    // The decrypted data of one record.
    virtual void receive(std::uint64_t sequence_number, const std::uint8_t* data, std::size_t length) = 0;
    virtual void state_change(State state) = 0;

protected:
    ~Callbacks() override = default;
};

// One TLS or DTLS session. Not safe for concurrent use: its owner
// serialises all calls.
class Channel : Interface {
public:
    // Before the first change_state; `callbacks` must outlive the channel.
    virtual void register_callbacks(Callbacks& callbacks) = 0;
    // tls_active starts the handshake, tls_shutdown an orderly shutdown,
    // closed closes; other values are ignored.
    virtual void change_state(State state) = 0;
    // Bytes received from the peer.
    virtual void receive(const std::uint8_t* data, std::size_t length) = 0;
    // Application data to protect and transmit.
    virtual void send(const std::uint8_t* data, std::size_t length) = 0;
    virtual void destruct() = 0;
    // Copy the identity (without NUL) into the buffer and answer 0, or answer
    // the identity's length when the buffer is too small; 0 without identity.
    virtual std::size_t get_local_identity(char* buffer, std::size_t size) = 0;
    virtual std::size_t get_remote_identity(char* buffer, std::size_t size) = 0;
    // DTLS only: the owner's timer calls it while a session is set up (a few
    // times a second); a flight whose answer is overdue is sent again. Last
    // in the table so that the operations before it keep their slots; does
    // nothing by default.
    virtual void timeout_check() {}

protected:
    ~Channel() override = default;
};

class Client : public Channel {
protected:
    ~Client() override = default;
};

class Server : public Channel {
protected:
    ~Server() override = default;
};

// Channel creation. Every operation hands a new channel to the caller, or
// null. `datagram` selects DTLS.
class Com_endpoints : Interface {
public:
    // By addresses: both address arrays hold `address_length` bytes (4 or 16)
    // in network order; `required_policy` receives what the configuration
    // demands for the pair (no_tls with a null result: talk in plain text).
    virtual Client* create_client(std::size_t address_length, const std::uint8_t* server_ip, std::uint16_t server_port,
                                  const std::uint8_t* client_ip, bool datagram, Policy* required_policy) = 0;
    virtual Server* create_server(std::size_t address_length, const std::uint8_t* server_ip, std::uint16_t server_port,
                                  const std::uint8_t* client_ip, bool datagram, Policy* required_policy) = 0;
    // By the caller's own security domain.
    virtual Client* create_client(const char* local_domain, Security_level level, bool datagram) = 0;
    virtual Server* create_server(const char* local_domain, Security_level level, bool datagram) = 0;
    // By certificate.
    virtual Client* create_client(const char* host_name, const Cert_store_param* cert_store_param,
                                  const Cert_config* cert_config, bool datagram) = 0;
    virtual Server* create_server(const char* host_name, const Cert_store_param* cert_store_param,
                                  const Cert_config* cert_config, bool datagram) = 0;

protected:
    ~Com_endpoints() override = default;
};

// The plug-in's root object.
class Component : Interface {
public:
    // Valid as long as the component.
    virtual Com_endpoints& get_com_endpoints() = 0;
    // Destroys the component and everything it owns.
    virtual void destruct() = 0;

protected:
    ~Component() override = default;
};

// Written by the plug-in on a failed certificate request or a failed chain
// validation; the reader clears it.
extern thread_local Tls_error_code error_code;

// Builds a component from the security configuration at `path`; null on
// failure. Never throws.
Component* create_component(const char* path);

using Create_component_function = Component* (*)(const char* path);

// The plain symbol under which loaders look the entry up.
inline constexpr const char* create_component_symbol = "create_component";

} // namespace nx::tls_manager

extern "C" {

// Forwards to nx::tls_manager::create_component.
nx::tls_manager::Component* create_component(const char* path);
}
