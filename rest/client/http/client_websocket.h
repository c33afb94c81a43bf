#pragma once

// The client's end of the websocket that carries event subscriptions. It
// opens lazily, on the first message to send: an HTTP client connection to
// the websocket URI, an RFC 6455 opening handshake with a fresh key, the
// server's 101 answer checked field by field, then a websocket over the
// same connection with the compression both sides agreed on. Received text
// goes to the message handler, a lost or closed websocket to the close
// handler, failures to the error handler.
//
// Send holds the connection mutex for the whole handshake, which waits at
// most the configuration's time-out. A Send on the I/O thread that would
// have to open a connection fails at once instead of waiting for itself.

#include <atomic>
#include <cstdint>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "ara/rest/config/configuration.h"
#include "ara/rest/error_code.h"
#include "ara/rest/net/connection_manager.h"
#include "ara/rest/net/http_message.h"
#include "ara/rest/net/websocket.h"
#include "ara/rest/uri.h"
#include "ara/rest/util/logger.h"
#include "http/http_client_connection.h"

namespace ara::rest::impl {

class ClientWebsocket : public std::enable_shared_from_this<ClientWebsocket> {
public:
    using MessageHandler = std::function<void(const std::string&)>;
    using CloseHandler = std::function<void()>;
    using ErrorHandler = std::function<void(std::error_code)>;
    using WebsocketMaker =
        std::function<std::shared_ptr<net::Websocket>(std::shared_ptr<net::BufferedConnection>, net::Websocket::Properties)>;
    using ConnectionMaker = std::function<std::shared_ptr<HttpClientConnection>(
        net::ConnectionManager&, std::function<void(std::error_code)>, bool)>;

    ClientWebsocket(Uri uri, MessageHandler on_message, CloseHandler on_close, ErrorHandler on_error,
                    net::ConnectionManager& manager);
    virtual ~ClientWebsocket();
    ClientWebsocket(const ClientWebsocket&) = delete;
    ClientWebsocket& operator=(const ClientWebsocket&) = delete;

    void Configure(const config::Configuration& configuration);
    // Opens the websocket first when there is none or it is closed.
    // NetworkException "Could not connect, Websocket is closed" (1004) when
    // opening fails; what the websocket throws when sending fails.
    void Send(const std::string& text);
    void SendCloseFrame(net::Websocket::StatusCode code, const std::string& reason);
    void Close();
    void Abort();
    bool IsClosed() const;
    // The key of the last opening handshake.
    std::string GetWebsocketKey() const;

    // The pieces of the handshake, each a step of its own.
    net::HttpRequest CreateUpgradeRequest(const Uri& uri, const std::string& key, config::CompressionMode mode) const;
    void ThrowIfInvalidResponse(const net::HttpResponse& response, const std::string& key);
    static std::string MakeWebsocketAcceptValue(const std::string& key);
    static std::string GenerateWebsocketKey();
    const net::Websocket::Properties& GetProperties() const { return m_properties; }

private:
    void Connect();
    std::shared_ptr<net::Websocket> OpenConnection(const Uri& uri);
    void InitWebsocketHandlers(std::uint64_t generation);
    void CloseConnection();
    void DestroyConnection();
    void CallMessageHandler(const std::string& text);
    // Once per connection: the close this object makes and the one the
    // websocket reports (the peer's answer to it, a drop) are one close.
    void CallCloseHandler(std::uint64_t generation);
    std::uint64_t CurrentGeneration() const;
    void CallErrorHandler(NetworkErrorCode code) const;

    util::Logger m_logger;
    std::string m_configuration_id;
    Uri m_uri;
    config::CompressionMode m_compression_mode = config::CompressionMode::kNone;
    std::chrono::seconds m_ping_pong_timeout{0};
    std::chrono::seconds m_timeout{0};
    MessageHandler m_on_message;
    CloseHandler m_on_close;
    ErrorHandler m_on_error;
    std::mutex m_handler_mutex;
    // Counts the connections made; the last one whose close was reported.
    mutable std::mutex m_close_mutex;
    std::uint64_t m_generation = 0;
    std::uint64_t m_closed_generation = UINT64_MAX;
    mutable std::mutex m_key_mutex;
    std::string m_key;
    net::Websocket::Properties m_properties;
    mutable std::mutex m_connection_mutex;
    std::shared_ptr<net::Websocket> m_websocket;
    std::atomic<bool> m_close_frame_sent{false};
    WebsocketMaker m_websocket_maker;
    ConnectionMaker m_connection_maker;
    net::ConnectionManager& m_manager;
};

} // namespace ara::rest::impl
