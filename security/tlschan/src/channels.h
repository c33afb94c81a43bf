#pragma once

// The channels the owner of a connection holds: each wraps one Botan TLS or
// DTLS endpoint, created when the owner asks for the handshake, and hands
// everything it produces to the owner through the callbacks adapter, inside
// the owner's own call. No call lets an exception reach the owner.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <botan/credentials_manager.h>
#include <botan/tls_channel.h>
#include <botan/tls_policy.h>
#include <botan/tls_server_info.h>
#include <botan/tls_session_manager.h>

#include "callbacks_adapter.h"
#include "channel_factories.h"
#include "logging.h"
#include "nx/tls_manager/tls_manager.h"

namespace nx::tls_manager_botan {

class Client_base : public nx::tls_manager::Client {
public:
    virtual void register_pinning(const std::vector<std::string>& hashes) = 0;

protected:
    ~Client_base() override = default;
};

// What the endpoint factory prepares for a channel.
struct Channel_parts {
    std::string name;
    std::unique_ptr<Botan::TLS::Session_Manager_Noop> session_manager;
    std::unique_ptr<Botan::Credentials_Manager> credentials;
    std::unique_ptr<Botan::TLS::Policy> policy;
    const Tls_channel_factory_base& channel_factory;
    const Callbacks_factory_base& callbacks_factory;
    std::function<void()> release;
    bool datagram;
    std::uint16_t instance;
    // Binds a DTLS server's cookies to the peer's address where it is known.
    std::string peer_identity;
};

template <typename Interface>
class Channel_core : public Interface {
public:
    void register_callbacks(nx::tls_manager::Callbacks& callbacks) override;
    void change_state(nx::tls_manager::State state) override;
    void receive(const std::uint8_t* data, std::size_t length) override;
    void send(const std::uint8_t* data, std::size_t length) override;
    void destruct() override;
    std::size_t get_local_identity(char* buffer, std::size_t size) override;
    std::size_t get_remote_identity(char* buffer, std::size_t size) override;
    // The library retransmits a lost DTLS flight only when asked.
    void timeout_check() override;

protected:
    explicit Channel_core(Channel_parts parts);
    ~Channel_core() override;

    virtual bool is_client() const = 0;
    virtual std::unique_ptr<Botan::TLS::Channel> create_endpoint() = 0;
    virtual void on_new_adapter() {}

    const char* side() const { return is_client() ? "TLS client" : "TLS server"; }
    void close_after(const std::string& what);
    // After our close_notify: the peer's answer ends the session. The
    // library no longer reads once it has sent close_notify, so the records
    // are framed here and the first alert record counts as the answer.
    void await_peer_alert(const std::uint8_t* data, std::size_t length);

    Channel_parts m_parts;
    std::unique_ptr<Callbacks_adapter_base> m_adapter;
    std::unique_ptr<Botan::TLS::Channel> m_endpoint;
    Instance_logger m_logger;
    bool m_awaiting_peer_alert = false;
    std::vector<std::uint8_t> m_record_buffer;
};

class Client_impl final : public Channel_core<Client_base> {
public:
    Client_impl(Channel_parts parts, Botan::TLS::Server_Information server);
    void register_pinning(const std::vector<std::string>& hashes) override;

private:
    ~Client_impl() override;
    bool is_client() const override { return true; }
    std::unique_ptr<Botan::TLS::Channel> create_endpoint() override;
    void on_new_adapter() override;

    Botan::TLS::Server_Information m_server;
    std::vector<std::string> m_pinning_hashes;
};

class Server_impl final : public Channel_core<nx::tls_manager::Server> {
public:
    explicit Server_impl(Channel_parts parts);

private:
    ~Server_impl() override;
    bool is_client() const override { return false; }
    std::unique_ptr<Botan::TLS::Channel> create_endpoint() override;
};

} // namespace nx::tls_manager_botan
