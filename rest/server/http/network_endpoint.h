#pragma once

// One listening TCP address of a REST server: one per binding of the
// instance's configuration. It binds the address (a fixed port, or a free
// one from the binding's range), accepts connections, makes one HTTP server
// connection per accepted socket, configures it with the instance's
// configuration, registers it with its connection manager and starts it.
//
// Accepting survives what a busy or attacked host does to accept(2): a
// connection the peer aborted before it was taken (ECONNABORTED, EPROTO) is
// skipped and the next accept armed at once; running out of descriptors or
// memory (EMFILE, ENFILE, ENOBUFS, ENOMEM) arms the next accept after
// kAcceptRetryDelay, so the pending connections wait in the backlog instead
// of the endpoint going deaf (or spinning). Only other errors stop it; the
// server hears of them through the error handler (1999). The endpoint holds
// two spare descriptors and lets them go while it waits out a shortage, so
// that the rest of the process (closing the connection it could not take,
// logging, the sanitizers' checks) still finds descriptors; it takes them
// back before it accepts again.
//
// Threads: accept completions run on the server's run thread, one at a time.
// Close may come from another thread; the acceptor is touched only under the
// guard's lock, and completions that outlive the endpoint find the guard
// empty and do nothing.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

// After a standard header, so that asio sees the library's configuration.
#include <asio/io_service.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include "ara/rest/allocator.h"
#include "ara/rest/config/configuration.h"
#include "ara/rest/crypto/channel.h"
#include "ara/rest/net/connection_manager.h"
#include "ara/rest/request_method.h"
#include "ara/rest/util/logger.h"
#include "http_server_connection.h"

namespace ara::rest::impl {

class NetworkEndpoint {
public:
    using RequestHandler = HttpServerConnection::RequestHandler;
    using ErrorHandler = std::function<void(std::error_code)>;
    using ConnectionFactory =
        std::function<std::shared_ptr<HttpServerConnection>(net::ConnectionManager&, ErrorHandler)>;

    static constexpr std::chrono::milliseconds kAcceptRetryDelay{100};
    // The cap on open connections when "max_connections" is 0 (and the
    // descriptor limit allows no less).
    static constexpr std::uint64_t kDefaultMaxConnections = 1024;
    // At the cap, connections younger than this go only when no older one can.
    static constexpr std::chrono::seconds kEvictionGrace{1};

    NetworkEndpoint(asio::io_service& io_service, crypto::ChannelFactory* channel_factory, Allocator* allocator,
                    ConnectionFactory factory = {});
    ~NetworkEndpoint();
    NetworkEndpoint(const NetworkEndpoint&) = delete;
    NetworkEndpoint& operator=(const NetworkEndpoint&) = delete;

    void Configure(const config::Configuration& configuration);
    void SetErrorHandler(ErrorHandler handler);
    // Chooses the port (writing one found in the range back into `binding`),
    // resolves the host and binds; a port of the range is also listened on
    // before it counts as found. NetworkException "Failed to bind to a
    // network endpoint: ..." (1000) when that fails, "There is no available
    // TCP port to bind endpoint to" (1000) when no port of the range is free.
    void Bind(config::Binding& binding);
    // Opens and binds the acceptor on its current endpoint; std::system_error
    // "open", "set_option" or "bind".
    void Bind();
    // Binds when not bound yet, listens and starts accepting.
    void Accept(const RequestHandler& handler);
    void AcceptConnection(const RequestHandler& handler);
    void Close(ShutdownPolicy policy);

    // Read on every request's Host check: not copied.
    const std::string& GetAddress() const { return m_address; }
    std::uint16_t GetPort() const;
    // "Endpoint (<address>:<port>)".
    std::string ToString() const;
    const config::Binding& GetBinding() const { return m_binding; }
    net::ConnectionManager& GetConnectionManager() { return m_manager; }

private:
    // A port of a range that another socket took since the finder saw it free.
    struct AddressInUse {};
    // Resolves the binding's host and binds the acceptor to `port`; a dynamic
    // binding's port in use throws AddressInUse.
    void BindTo(const config::Binding& binding, std::uint16_t port);

    struct Guard {
        std::mutex lock;
        NetworkEndpoint* owner;
    };

    void OnAccept(const std::error_code& error, const std::shared_ptr<HttpServerConnection>& connection,
                  const RequestHandler& handler);
    void RetryLater(const RequestHandler& handler);
    bool MakeRoom(const std::shared_ptr<HttpServerConnection>& newcomer);
    bool IsAccepting();
    void TakeSpareDescriptors();
    void ReleaseSpareDescriptors();

    util::Logger m_logger;
    std::string m_id;
    asio::io_service& m_io_service;
    asio::ip::tcp::acceptor m_acceptor;
    asio::ip::tcp::endpoint m_endpoint;
    // m_endpoint's address as text: every request's Host check asks for it.
    std::string m_address;
    net::ConnectionManager m_manager;
    ErrorHandler m_error_handler;
    config::Binding m_binding;
    ConnectionFactory m_factory;
    asio::steady_timer m_retry_timer;
    std::shared_ptr<Guard> m_guard;
    int m_spare[2] = {-1, -1};
    std::uint64_t m_max_connections = kDefaultMaxConnections;
    std::chrono::milliseconds m_graceful_bound{net::kDefaultSendTimeout};
};

} // namespace ara::rest::impl
