#pragma once

// The protocol work of one session: TLS records between the stream and a
// channel of the TLS manager, or plain bytes once a session left TLS.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "buffer.h"
#include "nx/tls_manager/tls_manager.h"
#include "qzg/tls/tls_api.h"

namespace nx::tls {

using Owned_channel = std::unique_ptr<nx::tls_manager::Channel, std::function<void(nx::tls_manager::Channel*)>>;
using Handler_result = std::pair<qzg::tls::TLSReturnCodes, std::int32_t>;

// The deleter every socket installs.
Owned_channel own_channel(nx::tls_manager::Channel* channel);

class Session_status_observer {
public:
    virtual ~Session_status_observer() = default;
    virtual void session_status_changed(qzg::tls::TLSSessionStatus status) = 0;
    virtual void drop_status_changed(qzg::tls::TLSDropStatus status) = 0;
};

class Session_handler_base {
public:
    virtual ~Session_handler_base() = default;
    virtual qzg::tls::TLSReturnCodes receive() = 0;
    virtual Handler_result send(const std::uint8_t* data, std::int32_t length) = 0;
    virtual Handler_result flush() = 0;
    virtual std::string getLocalDomainName() const = 0;
    virtual std::string getRemoteDomainName() const = 0;
    virtual qzg::tls::TLSReturnCodes shutdown() = 0;
    virtual std::int32_t close() = 0;
    virtual qzg::tls::TLSReturnCodes handshake() = 0;
    virtual qzg::tls::TLSReturnCodes drop() = 0;
    // Bytes that arrived behind the end of the TLS session and were not
    // TLS records: the first plain bytes of a session that leaves TLS.
    virtual std::vector<std::uint8_t> take_unread() { return {}; }
};

// Waits without end otherwise: a peer that never answers a handshake or a
// close-notify must not hold the caller for ever.
struct Handler_limits {
    std::chrono::milliseconds handshake{10000};
    std::chrono::milliseconds shutdown{10000};
};

class Tls_session_handler final : public Session_handler_base, public nx::tls_manager::Callbacks {
public:
    // The largest record TLS 1.2 allows: 2^14 bytes of data plus 2048 of
    // expansion.
    static constexpr std::size_t max_record_body = 18432;
    static constexpr std::size_t record_header = 5;

    Tls_session_handler(std::shared_ptr<qzg::tls::IOStream> stream, Buffer_base& read_buffer,
                        Buffer_base& write_buffer, Owned_channel channel, Session_status_observer& observer,
                        Handler_limits limits = {});
    ~Tls_session_handler() override;

    qzg::tls::TLSReturnCodes receive() override;
    Handler_result send(const std::uint8_t* data, std::int32_t length) override;
    Handler_result flush() override;
    std::string getLocalDomainName() const override;
    std::string getRemoteDomainName() const override;
    qzg::tls::TLSReturnCodes shutdown() override;
    std::int32_t close() override;
    qzg::tls::TLSReturnCodes handshake() override;
    qzg::tls::TLSReturnCodes drop() override;
    std::vector<std::uint8_t> take_unread() override;

    void send(const std::uint8_t* data, std::size_t length) override;
    void receive(std::uint64_t sequence_number, const std::uint8_t* data, std::size_t length) override;
    void state_change(nx::tls_manager::State state) override;

    nx::tls_manager::State state() const { return m_state; }

private:
    // Feeds every complete record held, one per call of the channel; what
    // follows the end of the session is kept as unread. False when a
    // record header is malformed.
    bool feed_records();
    // Reads until `done` holds, a read reports a code other than success
    // or no-data, or `limit` passed; waits for the descriptor in between.
    qzg::tls::TLSReturnCodes receive_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

    std::shared_ptr<qzg::tls::IOStream> m_stream;
    Buffer_base& m_read_buffer;
    Buffer_base& m_write_buffer;
    Owned_channel m_channel;
    nx::tls_manager::State m_state = nx::tls_manager::State::tls_not_active;
    Session_status_observer& m_observer;
    std::int32_t m_fd;
    Handler_limits m_limits;
    std::vector<std::uint8_t> m_pending; // received, not yet a complete record
    std::vector<std::uint8_t> m_unread;
    // How the session ended: by the peer's authenticated close_notify, or
    // by our own shutdown. Any other end is a failure.
    bool m_peer_closed = false;
    bool m_shutdown_requested = false;
    // A record outside the active session (a handshake flight, a closing
    // alert) that the stream refused.
    bool m_record_lost = false;
};

class Non_TLS_session_handler final : public Session_handler_base {
public:
    Non_TLS_session_handler(std::shared_ptr<qzg::tls::IOStream> stream, Buffer_base& read_buffer);

    qzg::tls::TLSReturnCodes receive() override;
    Handler_result send(const std::uint8_t* data, std::int32_t length) override;
    Handler_result flush() override;
    std::string getLocalDomainName() const override;
    std::string getRemoteDomainName() const override;
    qzg::tls::TLSReturnCodes shutdown() override;
    std::int32_t close() override;
    qzg::tls::TLSReturnCodes handshake() override;
    qzg::tls::TLSReturnCodes drop() override;

private:
    std::shared_ptr<qzg::tls::IOStream> m_stream;
    Buffer_base& m_read_buffer;
    std::int32_t m_fd;
};

class Session_handler_factory_base {
public:
    virtual std::unique_ptr<Session_handler_base> create(std::shared_ptr<qzg::tls::IOStream> stream,
                                                         Buffer_base& read_buffer, Buffer_base& write_buffer,
                                                         Owned_channel channel,
                                                         Session_status_observer& observer) const = 0;
    virtual std::unique_ptr<Session_handler_base> create(std::shared_ptr<qzg::tls::IOStream> stream,
                                                         Buffer_base& read_buffer) const = 0;
    virtual ~Session_handler_factory_base() = default;
};

class Session_handler_factory final : public Session_handler_factory_base {
public:
    explicit Session_handler_factory(Handler_limits limits = {}) : m_limits(limits) {}
    std::unique_ptr<Session_handler_base> create(std::shared_ptr<qzg::tls::IOStream> stream, Buffer_base& read_buffer,
                                                 Buffer_base& write_buffer, Owned_channel channel,
                                                 Session_status_observer& observer) const override;
    std::unique_ptr<Session_handler_base> create(std::shared_ptr<qzg::tls::IOStream> stream,
                                                 Buffer_base& read_buffer) const override;

private:
    Handler_limits m_limits;
};

// The descriptor of a library stream, -1 for an application's stream.
std::int32_t descriptor_of(const std::shared_ptr<qzg::tls::IOStream>& stream);

} // namespace nx::tls
