#pragma once

// The client side of one HTTP/1.1 connection: connects (through a TLS
// channel where one is asked for), writes requests, and hands each response
// to the request it answers, in wire order. Several requests may be
// outstanding (pipelining) while SupportsMultipleRequests() holds. Connect
// and read completions run on the I/O thread of the connection manager's
// io_service; requests are written from the sending threads.
//
// Security: a target that requires TLS (https, or a configured binding with
// a mandatory crypto policy) gets a channel or an error, never plain text;
// the TLS server name is the target's host name, not the address it was
// resolved to.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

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

    static std::shared_ptr<HttpClientConnection> Make(net::ConnectionManager& manager, ErrorHandler error_handler,
                                                      bool single_response);

    HttpClientConnection(net::ConnectionManager& manager, ErrorHandler error_handler);
    ~HttpClientConnection() override;

    void NotifyErrorHandler(const std::error_code& error) override;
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
    // buffer, peer not taking it) this throws and `handler` is not called.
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
    void Connect(const asio::ip::tcp::endpoint& endpoint, std::chrono::seconds timeout);
    config::Binding CreateLocalEndpointBinding(const config::Configuration::Bindings& bindings,
                                               const Target& target) const;
    void AsyncReceive();
    void ProcessReceived();
    void OnConnectionLost();
    void Shut();
    std::weak_ptr<HttpClientConnection> GetWeakPointer();

    util::Logger m_http_logger;
    config::Binding m_local_binding{""};
    std::string m_server_name;
    std::uint16_t m_server_port = 0;
    ConnectionFlags m_flags;
    WaiterQueue m_waiters;
    ResponseAssembler m_assembler;
    std::mutex m_write_lock;
    ErrorHandler m_error_handler;
};

} // namespace ara::rest::impl
