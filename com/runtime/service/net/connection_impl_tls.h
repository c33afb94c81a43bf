#pragma once

#include <memory>
#include <span>
#include <vector>

#include "oz/com/service/net/connection.h"
#include "oz/com/service/tls/component.h"

#include <asio/steady_timer.hpp>

namespace oz::com::service::net {

// A connection protected by one TLS channel over one plain inner connection
// (stream or datagram). Plaintext the user transmits goes into the channel,
// the channel's ciphertext leaves through the inner connection, and the
// plaintext the channel produces reaches the user in exactly the pieces it
// asks for. Runs on the I/O thread only.
template <typename Inner>
class Connection_impl_tls final :
    public Connection_base,
    public tls::Callbacks,
    public std::enable_shared_from_this<Connection_impl_tls<Inner>> {
public:
    Connection_impl_tls(std::shared_ptr<asio::io_context> io_service, std::shared_ptr<Inner> inner,
                        Receive_handler handler, std::unique_ptr<tls::Channel>&& channel);
    ~Connection_impl_tls() override;

    Connection_impl_tls(const Connection_impl_tls&) = delete;
    Connection_impl_tls& operator=(const Connection_impl_tls&) = delete;

    // Stream kinds: completes an accepted connection.
    void handle_accept(Receive_handler handler);

    const Endpoint& remote_endpoint() const override { return m_inner->remote_endpoint(); }
    const Endpoint& local_endpoint() const override { return m_inner->local_endpoint(); }
    oz::com::Identity remote_identity() const override { return m_inner->remote_identity(); }
    bool peer_has_hung_up() const override { return m_inner->peer_has_hung_up(); }
    void transmit(const nx::com::runtime::Payload_view& plaintext) override;
    // The pieces go into the channel as one plaintext: one record, and over
    // UDP one datagram, as if they had been one payload.
    void transmit_pieces(std::span<const nx::com::runtime::Payload_view> pieces) override;
    // The ciphertext waits in the inner connection's queue.
    void limit_sending(Send_limits limits) override { m_inner->limit_sending(limits); }
    void close() override;
    void stop() override;

    void set_receive_handler(Receive_handler handler) override;
    void handle_status(Result::Code code) override;
    void handle_receive(std::shared_ptr<std::vector<std::uint8_t>> buffer) override;

    // From the channel.
    void send(const nx::com::runtime::Payload_view& ciphertext) override;
    Control receive(std::uint64_t sequence_number, nx::com::runtime::Payload_view&& plaintext) override;
    Control state_change(tls::State state) override;

    // Installs the forwarding of the inner connection's events; needs the
    // connection to be owned by a shared pointer already (make_tls_connection
    // does both).
    void attach();

private:
    Control handle_transport_event(Result::Code code, nx::com::runtime::Payload_view&& view);
    Receive_handler forwarding();
    // Closes the inner connection in a later I/O task: reports arrive while
    // it is inside its own receive path.
    void close_inner_later();
    // Ends the connection as the user's answer asks when it does not go on.
    void end_if_unwanted(const Control& answer);
    // Datagram kinds: until the session is up, the channel is asked
    // periodically whether a flight must be sent again (a lost datagram is
    // resent by nobody else).
    void start_retransmit_checks();
    void schedule_retransmit_check();
    void stop_retransmit_checks();

    std::shared_ptr<asio::io_context> m_io_service;
    Receive_handler m_receive_handler;
    std::unique_ptr<tls::Channel> m_channel;
    std::shared_ptr<Inner> m_inner;
    // Calls into the channel in progress: the channel must not be destroyed
    // under them.
    int m_channel_calls = 0;
    asio::steady_timer m_retransmit_timer;
    bool m_retransmit_checks = false;
    bool m_session_up = false;
};

template <typename Inner>
std::shared_ptr<Connection_impl_tls<Inner>>
make_tls_connection(std::shared_ptr<asio::io_context> io_service, std::shared_ptr<Inner> inner,
                    std::unique_ptr<tls::Channel> channel, Receive_handler handler = {})
{
    auto connection = std::make_shared<Connection_impl_tls<Inner>>(std::move(io_service), std::move(inner),
                                                                   std::move(handler), std::move(channel));
    connection->attach();
    return connection;
}

} // namespace oz::com::service::net
