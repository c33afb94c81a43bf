#pragma once

// The client side of one HTTP/1.1 connection: connects (through a TLS
// channel where one is asked for), writes requests, and hands each response
// to the request it answers, in wire order. Several requests may be
// outstanding (pipelining) while SupportsMultipleRequests() holds. Connect
// and read completions run on the I/O thread of the connection manager's
// io_service; requests are written from the sending threads.
//
// The socket's life belongs to the I/O thread: the connect, every read and
// every close start there. A sending thread only writes (under the socket
// lock of the transport); when it has to end the connection (a failed
// write, a connect time-out, a stop) it posts the end to the I/O thread, so
// a socket is never closed while the I/O thread arms a read on it. The end
// fails every request still waiting, so no request outlives its connection.
//
// Time-out: the idle time-out runs from the last write and is postponed by
// what is read, except interim 1xx answers: they do not postpone the
// deadline of the request they precede. A time-out with requests waiting
// fails them with NetworkException 1001. A sender's write only notes its
// time, so that it does not wake the I/O thread (a timer changed from
// another thread does); when the timer is due, the I/O thread extends it
// to the deadline the last write or read leaves.
//
// Security: a target that requires TLS (https, or a configured binding with
// a mandatory crypto policy) gets a channel or an error, never plain text;
// the TLS server name is the target's host name, not the address it was
// resolved to.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <memory>
#include <string>
#include <system_error>

#include <asio/steady_timer.hpp>

#include "ara/rest/config/configuration.h"
#include "ara/rest/net/connection_manager.h"
#include "ara/rest/net/crypto_connection.h"
#include "ara/rest/net/http_message.h"
#include "http/response_assembler.h"
#include "http/response_waiter.h"

namespace ara::rest::impl {

class HttpClientConnection : public net::CryptoConnection {
public:
    using ErrorHandler = std::function<void(std::error_code)>;

    // Where to connect: `address` is an IP literal (the request sender
    // resolves names), `server_name` the URI's host, which selects the
    // configured binding and names the TLS server.
    struct Target {
        std::string server_name;
        std::string address;
        std::uint16_t port = 0;
        bool tls_required = false;
    };

    // What a kept-alive connection must match before it carries another
    // request: TLS or plain, the host name (the TLS server name the
    // session was checked for, whose credentials the request may carry)
    // and the port. Two names that resolve to one address get a
    // connection each.
    static std::string ReuseKey(const Target& target);

    static std::shared_ptr<HttpClientConnection> Make(net::ConnectionManager& manager, ErrorHandler error_handler,
                                                      bool single_response);

    HttpClientConnection(net::ConnectionManager& manager, ErrorHandler error_handler);
    ~HttpClientConnection() override;

    void NotifyErrorHandler(const std::error_code& error) override;
    // Off the I/O thread, the same as Shut(); on it, the transport's close.
    void Close() override;
    // Plain text goes out here; a failed write ends the connection through
    // the I/O thread and throws NetworkException 1002.
    void Send() override;
    // Cipher text of the channel; a failed write ends the connection
    // through the I/O thread (the channel's lock may be held here).
    void Send(const std::uint8_t* bytes, std::size_t length) override;
    // Ends the connection: the channel's close, the socket, the manager
    // entry, and every waiting request fails with "Connection lost" (1002).
    // Runs at once on the I/O thread, is posted there from any other.
    void Shut();
    // The websocket takes the connection over after its upgrade: from then
    // on reads, writes and the close are the websocket's, as on any
    // transport connection.
    void HandOver();
    config::Binding GetBinding() const override { return m_local_binding; }
    crypto::ChannelPointer MakeChannel(const crypto::ChannelFactory& factory) override;

    // Connects within the configuration's time-out (steady clock) and
    // starts reading. Throws NetworkException 1000 when the connect fails or
    // times out, std::system_error for an address that is no IP literal,
    // CryptoException 3000 when TLS is required and no channel is made,
    // LogicException when called on the I/O thread (which must complete
    // the connect), and the registry's ConfigurationException for an
    // unknown configuration.
    virtual void Open(const std::string& configuration_id, const std::string& host, std::uint16_t port);
    virtual void Open(const std::string& configuration_id, const Target& target);

    // Queues the waiter and writes the request in one step, so that queue
    // order is wire order. The response comes through `handler`. When the
    // request cannot be written (connection closed, larger than the output
    // buffer, peer not taking it) this throws and `handler` is not called;
    // when the connection ended meanwhile and has already failed this
    // request through `handler`, it returns instead.
    virtual void SendRequest(const net::HttpRequest& request, const std::string& body, ResponseHandler handler);

    bool SupportsMultipleRequests() const;
    std::size_t WaitingRequests() const { return m_waiters.Size(); }

    static bool HasConnectionCloseHeader(const net::HttpMessage& message)
    {
        return ResponseAssembler::HasConnectionCloseHeader(message);
    }
    static bool NotExpectingResponseToHaveBody(const std::string& method, std::uint16_t status)
    {
        return ResponseAssembler::NotExpectingResponseToHaveBody(method, status);
    }

private:
    // The local end of the connected socket.
    asio::ip::tcp::endpoint Connect(const asio::ip::tcp::endpoint& endpoint, std::chrono::seconds timeout);
    config::Binding CreateLocalEndpointBinding(const config::Configuration::Bindings& bindings, const Target& target,
                                               const asio::ip::tcp::endpoint& local) const;
    bool OnIOThread() const;
    // The time-out ended the connection with requests waiting: they fail
    // with 1001 instead of "Connection lost".
    void OnTimeout(const std::error_code& error) override;
    void NoteActivity();
    void StartReceiving();
    void AsyncReceive();
    void ProcessReceived();
    void OnConnectionLost();
    // I/O thread only. `peer_closed`: a body that runs to the close is
    // complete; otherwise every waiting request fails.
    void End(bool peer_closed);
    std::weak_ptr<HttpClientConnection> GetWeakPointer();

    // The manager's event loop, kept here: a connection's last posted end
    // may run after its manager is gone.
    asio::io_context& m_io;
    util::Logger m_http_logger;
    config::Binding m_local_binding{""};
    std::string m_server_name;
    std::uint16_t m_server_port = 0;
    ConnectionFlags m_flags;
    WaiterQueue m_waiters;
    ResponseAssembler m_assembler;
    // Held across a request's queueing and writing, so queue order is wire
    // order. Never taken on the I/O thread.
    std::mutex m_write_lock;
    // Guards m_ended; taken inside m_write_lock by senders and alone by the
    // I/O thread, so a request is either queued before the end fails it or
    // refused.
    std::mutex m_state_lock;
    bool m_ended = false;
    std::atomic<bool> m_handed_over{false};
    std::atomic<bool> m_write_failed{false};
    // I/O thread only.
    bool m_timed_out = false;
    // The last write or read that postpones the time-out (steady clock).
    std::atomic<std::chrono::steady_clock::rep> m_last_activity{0};
    // Runs to the deadline the last activity leaves; I/O thread only.
    asio::steady_timer m_extension;
    ErrorHandler m_error_handler;
};

} // namespace ara::rest::impl
