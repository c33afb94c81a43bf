#pragma once

// The server side of one accepted TCP (or TLS) connection: reads HTTP/1.1
// requests, parses each head byte by byte, collects the body by length or
// chunked, hands the request with a fresh response to the request handler
// and then reads the next request (keep-alive, pipelining) or closes. A
// complete websocket handshake is handed to the request handler once, after
// which this object stops reading: the websocket owns the connection.
//
// States: head -> body by length | chunked body | upgrade, back to head
// after each request; closing and draining end it. Every step runs on the
// thread that completes the read; one read is outstanding at a time, so the
// steps never overlap and take no lock. Completions hold weak references.
//
// Where the connection refuses a request (malformed or ambiguous framing,
// limits, a failing step) it answers with "Connection: close", shuts its
// sending side and reads on, discarding, until the client closes, at most
// kDrainTime and kDrainBytes: closing at once with unread bytes would make
// the kernel reset the connection and the client could lose the answer.
// TLS connections end with the channel's close instead.
//
// A request has a deadline that bytes cannot restart: its head must be in
// within the time-out from the connection's start (or the previous reply's
// end), and its body by the time-out plus its length at kMinimumBodyRate
// (a chunked body: the largest body allowed) on top of that, both counted
// from the head's start. Past it the client gets 408 and the connection ends.
//
// The pending-byte count is the number of received bytes not yet consumed
// (head, body, chunked body including its trailer), so that a request
// pipelined behind a chunked body is parsed at once.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

// After a standard header, so that asio sees the library's configuration.
#include <asio/steady_timer.hpp>

#include "ara/rest/allocator.h"
#include "ara/rest/config/configuration.h"
#include "ara/rest/net/chunked_body_decoder.h"
#include "ara/rest/net/connection_manager.h"
#include "ara/rest/net/crypto_connection.h"
#include "ara/rest/net/http_parser.h"
#include "ara/rest/net/http_reader.h"
#include "ara/rest/util/logger.h"
#include "http_server_request.h"
#include "http_server_response.h"

namespace ara::rest::impl {

class HttpServerConnection : public net::CryptoConnection {
public:
    using RequestHandler = std::function<void(HttpServerRequest&, HttpServerResponse&)>;
    using ErrorHandler = std::function<void(std::error_code)>;

    enum class State : std::uint8_t { kHead = 0, kBody = 1, kChunked = 2, kUpgrade = 3, kClosing = 4, kDraining = 5 };

    static constexpr std::chrono::milliseconds kDrainTime{2000};
    static constexpr std::uint64_t kDrainBytes = 4 * 1048576;
    // Bytes per second a request body must at least come at.
    static constexpr std::uint64_t kMinimumBodyRate = 16384;

    static std::shared_ptr<HttpServerConnection> Make(net::ConnectionManager& manager, ErrorHandler error_handler);

    HttpServerConnection(net::ConnectionManager& manager, ErrorHandler error_handler);
    ~HttpServerConnection() override;

    void NotifyErrorHandler(const std::error_code& error) override;
    // The connection settings, the TLS channel when the manager has a
    // factory, the chunk limit, keep-alive and the socket's TCP keep-alive
    // probes. std::system_error "non_blocking" or "set_option" when the
    // socket refuses.
    void Configure(const config::Configuration& configuration) override;
    config::Binding GetBinding() const override { return m_binding; }
    crypto::ChannelPointer MakeChannel(const crypto::ChannelFactory& factory) override;
    // Receiving a request (its head, waiting for it between requests, or its
    // body) with no reply on its way, since the head's wait began; or a
    // websocket whose peer is unresponsive, since then.
    bool GetProgress(Progress& progress) const override;

    // Stores the handler, starts the idle time-out and the first read.
    virtual void Accept(const RequestHandler& handler);
    virtual void SetBinding(const config::Binding& binding);

    State GetState() const { return m_state; }
    std::uint64_t GetPendingBytes() const { return m_pending; }
    std::uint64_t GetRequestCount() const { return m_request_count; }

private:
    void AsyncReceive();
    // Never inline: tools/bench tells the run thread's profile by it.
    [[gnu::noinline]] void ProcessReceived(std::size_t count);
    bool ExecuteState();
    bool ParseHeader();
    bool ChangeState();
    bool ParseRawBody();
    bool ParseChunkedBody();
    void CreateRequestObject();
    // The reply to the current request: the last one made ready again, or
    // a fresh one for a fresh request.
    HttpServerResponse& ResponseForRequest()
    {
        return m_response ? *m_response : MakeResponse();
    }
    HttpServerResponse& MakeResponse();
    // Lets go of the request and its reply (handed to a send still under
    // way in them, which frees them).
    void DropRequest();
    void CallRequestHandler();
    bool ResetStateForNextRequest();
    // The end of the connection after its request, the reason logged.
    [[gnu::noinline]] void CloseAfterRequest();
    // The connection waits for a request head: the time-out runs from now
    // (or from the reply's send, which restarted it just before) as a
    // deadline for the whole head, not restarted by each byte.
    void AwaitHead(bool restart_time_out = true);
    // The body's deadline, from the head's start: the time-out plus
    // `length` at kMinimumBodyRate.
    void AwaitBody(std::uint64_t length);
    void OnBodyDeadline();
    bool IsMaxRequestReached() const;
    // Answers with status and reason and "Connection: close", tells the
    // error handler of a bad message, then drains.
    void Refuse(const std::string& reason, std::uint16_t status);
    void SendErrorResponse(const std::string& reason, std::uint16_t status);
    void SendContinue();
    void BeginDrain();
    void ShutdownAndDrain();
    void ReadOnceSent();
    void Drain();
    void FinishDrain();
    std::weak_ptr<HttpServerConnection> GetWeakPointer();

    util::Logger m_logger;
    net::HttpRequestReader m_reader;
    std::uint64_t m_head_bytes = 0;
    net::RequestParser m_parser;
    net::ChunkedBodyDecoder m_chunk_decoder;
    RequestHandler m_request_handler;
    ErrorHandler m_error_handler;
    Pointer<HttpServerRequest> m_request;
    // The reply to m_request, made ready again with it for the next request
    // (after m_request: it refers to it, so it goes first).
    Pointer<HttpServerResponse> m_response;
    State m_state = State::kHead;
    bool m_keep_alive = false;
    std::uint64_t m_keep_alive_max = 0;
    std::uint64_t m_request_count = 0;
    std::uint64_t m_content_length = 0;
    std::uint64_t m_pending = 0;
    // The client announced "Expect: 100-continue" and waits for the answer.
    bool m_expects_continue = false;
    // The reply just sent asked to close (our own "Connection: close").
    bool m_reply_closes = false;
    // The current request's reply had gone out when a step failed.
    bool m_answered = false;
    // HTTP/1.0: closes after the reply unless it asked for keep-alive.
    bool m_http10 = false;
    bool m_draining = false;
    config::Binding m_binding;
    asio::steady_timer m_drain_timer;
    std::chrono::steady_clock::time_point m_drain_deadline;
    std::uint64_t m_drained = 0;
    std::chrono::steady_clock::time_point m_head_since;
    // Bytes received since m_head_since.
    std::uint64_t m_request_bytes = 0;
    asio::steady_timer m_body_timer;
    bool m_body_timer_set = false;
};

} // namespace ara::rest::impl
