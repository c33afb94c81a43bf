#include "http/http_client_connection.h"

#include <future>
#include <utility>

#include <asio/connect.hpp>
#include <asio/ip/address.hpp>

#include "ara/rest/error_code.h"
#include "ara/rest/exception.h"
#include "ara/rest/config/configuration_manager.h"

namespace ara::rest::impl {
namespace {

std::string version_text(const std::string& version)
{
    return version.rfind("HTTP/", 0) == 0 ? version : "HTTP/" + version;
}

std::string endpoint_text(const asio::ip::tcp::endpoint& endpoint)
{
    return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

std::size_t head_size(const net::HttpRequest& request)
{
    std::size_t size = request.GetMethod().size() + request.GetUri().size() + version_text(request.GetVersion()).size() + 4;
    for (const auto& header : request) {
        size += header.GetName().size() + header.GetValue().size() + 4;
    }
    return size + 2;
}

} // namespace

std::shared_ptr<HttpClientConnection> HttpClientConnection::Make(net::ConnectionManager& manager,
                                                                 ErrorHandler error_handler, bool single_response)
{
    auto connection = MakeSharedPointer<HttpClientConnection>(manager, std::move(error_handler));
    connection->SetConnectionLostHandler([weak = connection->GetWeakPointer()]() {
        if (auto self = weak.lock()) {
            self->OnConnectionLost();
        }
    });
    connection->m_flags.single_response = single_response;
    manager.Add(connection);
    return connection;
}

HttpClientConnection::HttpClientConnection(net::ConnectionManager& manager, ErrorHandler error_handler)
    : net::CryptoConnection(manager),
      m_http_logger("HTTP_CLIENT_CONNECTION"),
      m_assembler(m_waiters, m_flags, manager.GetAllocator()),
      m_error_handler(std::move(error_handler))
{
    if (GetDefaultAllocator() == nullptr) {
        throw LogicException("Adapter has no allocator");
    }
    m_http_logger.LogDebug() << "Constructed";
}

HttpClientConnection::~HttpClientConnection()
{
    if (m_waiters.Size() > 0) {
        m_waiters.ThrowForAll(
            std::make_exception_ptr(NetworkException("Connection lost", NetworkErrorCode::kConnectionClosed)));
    }
    m_http_logger.LogDebug() << "Destructed";
}

void HttpClientConnection::NotifyErrorHandler(const std::error_code& error)
{
    if (m_error_handler) {
        m_error_handler(error);
    }
}

crypto::ChannelPointer HttpClientConnection::MakeChannel(const crypto::ChannelFactory& factory)
{
    // The channel checks the certificate against the name the user asked
    // for; the address is only where that name was found.
    config::Binding remote(m_server_name, m_server_port);
    remote.SetCryptoPolicy(m_local_binding.GetCryptoPolicy());
    return factory.MakeClient(m_local_binding, remote, weak_from_this());
}

std::weak_ptr<HttpClientConnection> HttpClientConnection::GetWeakPointer()
{
    return std::static_pointer_cast<HttpClientConnection>(shared_from_this());
}

void HttpClientConnection::Open(const std::string& configuration_id, const std::string& host, std::uint16_t port)
{
    Open(configuration_id, Target{host, host, port, false});
}

void HttpClientConnection::Open(const std::string& configuration_id, const Target& target)
{
    const config::Configuration configuration =
        config::ConfigurationManagerType<config::Configuration>::Instance().Get(configuration_id);
    m_assembler.SetMaxChunkSize(configuration.GetMaxChunkSize());
    m_http_logger.LogDebug() << "Connecting to " << target.address << ":" << target.port;
    if (GetConnectionManager().GetIoService().get_executor().running_in_this_thread()) {
        throw LogicException("HttpClientConnection::Open: cannot wait for a connect on the I/O thread");
    }
    const asio::ip::address address = asio::ip::make_address(target.address);
    m_server_name = target.server_name.empty() ? target.address : target.server_name;
    m_server_port = target.port;
    Connect(asio::ip::tcp::endpoint(address, target.port), configuration.GetTimeout());
    m_local_binding = CreateLocalEndpointBinding(configuration.GetBindings(), target);
    Configure(configuration);
    if (m_local_binding.GetCryptoPolicy() != config::CryptoPolicy::kOff && !HasChannel()) {
        Shut();
        throw CryptoException("TLS is required for " + m_server_name + ":" + std::to_string(target.port) +
                                  " but no TLS channel could be made",
                              CryptoErrorCode::kUnavailable);
    }
    RestartTimeOut();
    AsyncReceive();
}

void HttpClientConnection::Connect(const asio::ip::tcp::endpoint& endpoint, std::chrono::seconds timeout)
{
    auto promise = std::allocate_shared<std::promise<void>>(StdAllocator<std::promise<void>>(GetDefaultAllocator()));
    auto done = promise->get_future();
    const std::string where = endpoint_text(endpoint);
    GetSocket().async_connect(endpoint, [weak = std::weak_ptr<std::promise<void>>(promise),
                                         where](const std::error_code& error) {
        auto result = weak.lock();
        if (!result) {
            return;
        }
        if (error) {
            result->set_exception(std::make_exception_ptr(NetworkException(
                "Cannot connect to endpoint " + where + " : " + error.message(), NetworkErrorCode::kNotReachable)));
        } else {
            result->set_value();
        }
    });
    if (timeout.count() > 0 && done.wait_for(timeout) != std::future_status::ready) {
        promise.reset();
        Shut();
        throw NetworkException("Cannot connect to endpoint " + where, NetworkErrorCode::kNotReachable);
    }
    try {
        done.get();
    } catch (...) {
        Shut();
        throw;
    }
    m_http_logger.LogDebug() << "Connected successfully to " << where;
}

config::Binding HttpClientConnection::CreateLocalEndpointBinding(const config::Configuration::Bindings& bindings,
                                                                 const Target& target) const
{
    const auto local = const_cast<HttpClientConnection*>(this)->GetSocket().local_endpoint();
    config::Binding binding(local.address().to_string(), local.port());
    for (const auto& configured : bindings) {
        if (configured.GetPort() == target.port &&
            (configured.GetHost() == m_server_name || configured.GetHost() == target.address)) {
            binding.SetCryptoPolicy(configured.GetCryptoPolicy());
            binding.SetCACertificatePath(configured.GetCACertificatePath());
            binding.SetCertificateData(configured.GetCertificateData());
            break;
        }
    }
    if (target.tls_required && binding.GetCryptoPolicy() == config::CryptoPolicy::kOff) {
        binding.SetCryptoPolicy(config::CryptoPolicy::kMandatory);
    }
    return binding;
}

void HttpClientConnection::SendRequest(const net::HttpRequest& request, const std::string& body,
                                       ResponseHandler handler)
{
    if (HasConnectionCloseHeader(request)) {
        m_http_logger.LogDebug() << "Connection-Close header set by client";
        m_flags.client_close = true;
    }
    auto waiter = MakeSharedPointer<ResponseWaiter>(request.GetMethod(), std::move(handler));
    std::lock_guard write_lock(m_write_lock);
    if (!IsOpen()) {
        throw NetworkException("Connection closed", NetworkErrorCode::kConnectionClosed);
    }
    if (head_size(request) + body.size() > GetConnectionManager().GetMaxBufferSize()) {
        throw NetworkException("HTTP request is too large: " + std::to_string(body.size()) + " body bytes",
                               NetworkErrorCode::kBadMessage);
    }
    const auto size = m_waiters.Push(waiter);
    m_http_logger.LogDebug() << "Add a request to queue, queue size is" << size;
    auto& out = GetOutputStream();
    out << request.GetMethod() << ' ' << request.GetUri() << ' ' << version_text(request.GetVersion()) << "\r\n";
    for (const auto& header : request) {
        out << header.GetName() << ": " << header.GetValue() << "\r\n";
    }
    out << "\r\n";
    if (!body.empty()) {
        out.write(body.data(), static_cast<std::streamsize>(body.size()));
    }
    try {
        if (!out) {
            out.clear();
            throw NetworkException("HTTP request could not be buffered", NetworkErrorCode::kBadMessage);
        }
        Send();
    } catch (...) {
        // This request never reached the peer: its caller hears of it here.
        // The others may have: they end with the connection.
        m_waiters.Remove(waiter);
        Shut();
        m_waiters.ThrowForAll(
            std::make_exception_ptr(NetworkException("Connection lost", NetworkErrorCode::kConnectionClosed)));
        throw;
    }
}

bool HttpClientConnection::SupportsMultipleRequests() const
{
    return !m_flags.client_close && !m_flags.server_close && !m_flags.single_response;
}

void HttpClientConnection::AsyncReceive()
{
    m_http_logger.LogDebug() << "Waiting for data";
    ReadSome([weak = GetWeakPointer()](std::size_t count) {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        if (count == 0) {
            self->AsyncReceive();
            return;
        }
        self->m_http_logger.LogVerbose() << "Received" << count << "bytes";
        self->ProcessReceived();
    });
}

void HttpClientConnection::ProcessReceived()
{
    switch (m_assembler.Execute(GetInputStream())) {
    case ResponseAssembler::Next::kReadMore:
        AsyncReceive();
        break;
    case ResponseAssembler::Next::kIdle:
        break;
    case ResponseAssembler::Next::kClose:
        Shut();
        break;
    }
}

void HttpClientConnection::OnConnectionLost()
{
    m_http_logger.LogDebug() << "Connection lost";
    CloseSocket();
    m_assembler.EndOfStream();
}

void HttpClientConnection::Shut()
{
    InitiateClose();
    CloseSocket();
}

} // namespace ara::rest::impl
