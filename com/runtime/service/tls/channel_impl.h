#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "nx/tls_manager/tls_manager.h"
#include "oz/com/service/tls/component.h"

namespace oz::com {
class Payload_buffer_manager;
}

namespace oz::com::service::tls {

// Between one plug-in channel and the connection that carries it: feeds
// ciphertext in by TLS record, hands ciphertext out, and collects plaintext
// into exactly the pieces the connection's user asks for.
class Channel_impl final : public nx::tls_manager::Callbacks {
public:
    Channel_impl(std::shared_ptr<nx::tls_manager::Component> tls_manager,
                 std::shared_ptr<oz::com::Payload_buffer_manager> buffers);
    ~Channel_impl();

    Channel_impl(const Channel_impl&) = delete;
    Channel_impl& operator=(const Channel_impl&) = delete;

    // Takes over a channel the plug-in made (null: none).
    void set_manager_channel(nx::tls_manager::Channel* channel) noexcept { m_manager_channel = channel; }
    bool has_manager_channel() const noexcept { return m_manager_channel != nullptr; }
    // Over a datagram transport each record's plaintext is one datagram, and
    // is handed on as a plain datagram connection hands on its datagrams.
    void set_datagram(bool datagram) noexcept { m_datagram = datagram; }

    net::Connection::Control change_state(State state);
    void register_callbacks(tls::Callbacks& callbacks);
    void send_plaintext(const nx::com::runtime::Payload_view& plaintext);
    net::Connection::Control receive_ciphertext(const nx::com::runtime::Payload_view& ciphertext);
    void timeout_check();

    // Called by the plug-in channel.
    void send(const std::uint8_t* data, std::size_t length) override;
    void receive(std::uint64_t sequence_number, const std::uint8_t* data, std::size_t length) override;
    void state_change(nx::tls_manager::State state) override;

private:
    void renew_plaintext_buffer();
    void receive_datagram(std::uint64_t sequence_number, const std::uint8_t* data, std::size_t length);

    std::uint64_t m_next_read_size = 0;
    bool m_finish_requested = false;
    net::Connection::Control m_wanted{0, net::Connection::Control::proceed};
    bool m_record_body_expected = false;
    bool m_datagram = false;
    std::shared_ptr<std::vector<std::uint8_t>> m_plaintext_buffer;
    std::shared_ptr<nx::tls_manager::Component> m_tls_manager;
    std::shared_ptr<oz::com::Payload_buffer_manager> m_buffers;
    nx::tls_manager::Channel* m_manager_channel = nullptr;
    tls::Callbacks* m_callbacks = nullptr;
};

// The channel handed to a connection; Interface is Client or Server, which
// behave the same.
template <typename Interface>
class Adapter_channel final : public Interface {
public:
    Adapter_channel(std::shared_ptr<nx::tls_manager::Component> tls_manager,
                    std::shared_ptr<oz::com::Payload_buffer_manager> buffers)
        : m_channel(std::move(tls_manager), std::move(buffers))
    {}

    net::Connection::Control change_state(State state) override { return m_channel.change_state(state); }
    void register_callbacks(tls::Callbacks& callbacks) override { m_channel.register_callbacks(callbacks); }
    void send(const nx::com::runtime::Payload_view& plaintext) override { m_channel.send_plaintext(plaintext); }
    net::Connection::Control receive(const nx::com::runtime::Payload_view& ciphertext) override
    {
        return m_channel.receive_ciphertext(ciphertext);
    }
    void timeout_check() override { m_channel.timeout_check(); }

    Channel_impl& channel() noexcept { return m_channel; }

private:
    Channel_impl m_channel;
};

using Client_impl = Adapter_channel<Client>;
using Server_impl = Adapter_channel<Server>;

// The adapter's state for the plug-in's, and back.
State from_manager_state(nx::tls_manager::State state) noexcept;
nx::tls_manager::State to_manager_state(State state) noexcept;

} // namespace oz::com::service::tls
