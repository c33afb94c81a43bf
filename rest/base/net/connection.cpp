#include "ara/rest/net/connection.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <netinet/tcp.h>

#include <algorithm>
#include <cerrno>

#include <asio/error.hpp>

#include "ara/rest/error_code.h"
#include "ara/rest/net/connection_manager.h"

namespace ara::rest::net {
namespace {

std::mutex& description_lock()
{
    static std::mutex lock;
    return lock;
}

std::chrono::steady_clock::time_point saturating_add(std::chrono::steady_clock::time_point now, std::chrono::seconds d)
{
    const auto max = std::chrono::steady_clock::time_point::max();
    if (std::chrono::duration_cast<std::chrono::seconds>(max - now) <= d) {
        return max;
    }
    return now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
}

} // namespace

Connection::Connection(ConnectionManager& manager)
    : m_logger("CONNECTION"), m_socket(manager.GetIoService()), m_timer(manager.GetIoService()), m_manager(manager),
      m_compression_mode(config::CompressionMode::kGzip | config::CompressionMode::kDeflate)
{
    m_timer.expires_at(std::chrono::steady_clock::time_point());
}

Connection::~Connection()
{
    CancelTimeout();
    CloseSocket();
}

Allocator* Connection::GetAllocator() const { return m_manager.GetAllocator(); }

bool Connection::IsOpen() const
{
    std::lock_guard<std::mutex> lock(m_socket_lock);
    return m_socket.is_open();
}

void Connection::Configure(const config::Configuration& configuration)
{
    m_compression_mode = configuration.GetCompressionMode();
    m_compression_limit = configuration.GetCompressionLimit();
    m_caching = configuration.IsCaching();
    SetNoDelayOption(configuration.GetTcpIpDelay());
    SetTimeOut(configuration.GetTimeout());
}

void Connection::SetTimeOut(std::chrono::seconds timeout)
{
    std::lock_guard<std::mutex> lock(m_timer_lock);
    m_timeout = timeout;
}

std::chrono::seconds Connection::GetTimeOut() const
{
    std::lock_guard<std::mutex> lock(m_timer_lock);
    return m_timeout;
}

void Connection::RestartTimeOut()
{
    std::lock_guard<std::mutex> lock(m_timer_lock);
    if (m_timeout.count() <= 0) {
        if (m_timer_armed) {
            m_timer.cancel();
        }
        m_timer_armed = false;
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (m_timer.expiry() < now) {
        m_logger.LogVerbose() << "Timeout set" << static_cast<std::int64_t>(m_timeout.count()) << " secs";
    } else {
        m_logger.LogVerbose() << "Timeout postponed" << static_cast<std::int64_t>(m_timeout.count()) << "secs";
    }
    const auto expiry = saturating_add(now, m_timeout);
    if (m_timer_armed) {
        m_timer.cancel();
        m_timer_armed = false;
    }
    m_timer.expires_at(expiry);
    std::weak_ptr<NetworkLayer> weak = weak_from_this();
    if (weak.expired()) {
        throw std::bad_weak_ptr();
    }
    m_timer.async_wait([weak](const std::error_code& error) {
        if (error == asio::error::operation_aborted) {
            return;
        }
        if (auto self = std::static_pointer_cast<Connection>(weak.lock())) {
            self->OnTimeout(error);
        }
    });
    m_timer_armed = true;
}

void Connection::CancelTimeout()
{
    std::lock_guard<std::mutex> lock(m_timer_lock);
    if (m_timer_armed) {
        m_timer.cancel();
        m_timer_armed = false;
    }
}

void Connection::OnTimeout(const std::error_code& error)
{
    if (error) {
        m_logger.LogError() << "Timeout failed, details:" << error.message();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_timer_lock);
        m_timer_armed = false;
    }
    m_logger.LogInfo() << "Connection timeout:" << ToString();
    Close();
    CallConnectionLostHandler();
    NotifyErrorHandler(make_error_code(NetworkErrorCode::kTimeout));
    CloseSocket();
}

void Connection::SetNoDelayOption(config::TcpIpDelay delay)
{
    if (delay == config::TcpIpDelay::kDefault) {
        return;
    }
    // "on" keeps the delay (Nagle), so no-delay is off, and the reverse.
    const int value = delay == config::TcpIpDelay::kOn ? 0 : 1;
    std::lock_guard<std::mutex> lock(m_socket_lock);
    if (!m_socket.is_open()) {
        throw std::system_error(std::make_error_code(std::errc::bad_file_descriptor), "set_option");
    }
    std::error_code error;
    m_socket.set_option(asio::ip::tcp::no_delay(value != 0), error);
    if (error) {
        throw std::system_error(error, "set_option");
    }
}

void Connection::SetConnectionLostHandler(std::function<void()> handler)
{
    std::lock_guard<std::mutex> lock(m_handler_lock);
    m_connection_lost_handler = std::move(handler);
}

void Connection::CallConnectionLostHandler()
{
    m_logger.LogDebug() << "Calling connection lost handler:" << ToString();
    // A copy runs without the lock: the handler may drop the last owner of
    // an object whose destructor replaces the handler on this connection.
    std::function<void()> handler;
    {
        std::lock_guard<std::mutex> lock(m_handler_lock);
        handler = m_connection_lost_handler;
    }
    if (handler) {
        handler();
    }
}

asio::ip::tcp::endpoint Connection::GetEndpoint() const
{
    std::lock_guard<std::mutex> lock(m_socket_lock);
    std::error_code error;
    auto endpoint = m_socket.remote_endpoint(error);
    if (error) {
        throw std::system_error(error, "remote_endpoint");
    }
    return endpoint;
}

config::Binding Connection::GetRemoteBinding() const
{
    const auto endpoint = GetEndpoint();
    config::Binding binding(endpoint.address().to_string(), endpoint.port());
    binding.SetCryptoPolicy(GetBinding().GetCryptoPolicy());
    return binding;
}

std::string Connection::GetRemoteEndpoint() const
{
    std::lock_guard<std::mutex> lock(m_socket_lock);
    if (!m_remote_address.empty()) {
        return m_remote_address;
    }
    std::error_code error;
    const auto endpoint = m_socket.remote_endpoint(error);
    if (!m_socket.is_open() || error) {
        return "disconnected";
    }
    m_remote_address = endpoint.address().to_string();
    return m_remote_address;
}

std::uint16_t Connection::GetRemoteEndpointPort() const
{
    std::lock_guard<std::mutex> lock(m_socket_lock);
    if (m_remote_port != 0) {
        return m_remote_port;
    }
    std::error_code error;
    const auto endpoint = m_socket.remote_endpoint(error);
    if (!m_socket.is_open() || error) {
        return 0;
    }
    m_remote_port = endpoint.port();
    return m_remote_port;
}

std::string Connection::GetLocalEndpoint() const
{
    std::lock_guard<std::mutex> lock(m_socket_lock);
    if (!m_local_address.empty()) {
        return m_local_address;
    }
    std::error_code error;
    const auto endpoint = m_socket.local_endpoint(error);
    if (!m_socket.is_open() || error) {
        return "disconnected";
    }
    m_local_address = endpoint.address().to_string();
    return m_local_address;
}

std::uint16_t Connection::GetLocalEndpointPort() const
{
    std::lock_guard<std::mutex> lock(m_socket_lock);
    if (m_local_port != 0) {
        return m_local_port;
    }
    std::error_code error;
    const auto endpoint = m_socket.local_endpoint(error);
    if (!m_socket.is_open() || error) {
        return 0;
    }
    m_local_port = endpoint.port();
    return m_local_port;
}

std::string Connection::ToString() const
{
    std::lock_guard<std::mutex> lock(description_lock());
    if (!m_description.empty()) {
        return m_description;
    }
    std::string text = "instance " + m_logger.GetInstanceId() + " (local: " + GetLocalEndpoint() + " " +
        std::to_string(GetLocalEndpointPort()) + ")" + " (remote: " + GetRemoteEndpoint() + " " +
        std::to_string(GetRemoteEndpointPort()) + ")";
    bool known;
    {
        std::lock_guard<std::mutex> socket_lock(m_socket_lock);
        known = !m_remote_address.empty();
    }
    if (known) {
        m_description = text;
    }
    return text;
}

void Connection::CancelAsyncOperations()
{
    const std::string description = ToString();
    std::lock_guard<std::mutex> lock(m_socket_lock);
    if (m_socket.is_open()) {
        m_logger.LogDebug() << "Canceling async operations:" << description;
        std::error_code ignored;
        m_socket.cancel(ignored);
    }
}

void Connection::CloseSocket()
{
    const std::string description = ToString();
    m_logger.LogInfo() << "Closing socket:" << description;
    std::lock_guard<std::mutex> lock(m_socket_lock);
    if (!m_socket.is_open()) {
        return;
    }
    std::error_code ignored;
    m_socket.cancel(ignored);
    m_socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    m_socket.close(ignored);
    m_logger.LogInfo() << "Socket closed:" << description;
}

void Connection::Close()
{
    CancelTimeout();
    CancelAsyncOperations();
    try {
        RemoveFromConnectionManager();
    } catch (const std::exception& e) {
        m_logger.LogWarn() << "Closing socket failed details:" << e.what();
    }
}

void Connection::RemoveFromConnectionManager()
{
    std::lock_guard<std::mutex> lock(m_removal_lock);
    if (m_removed) {
        return;
    }
    auto self = std::static_pointer_cast<Connection>(shared_from_this());
    m_manager.Remove(self);
    m_removed = true;
}

std::chrono::steady_clock::time_point Connection::SendDeadline() const
{
    const auto timeout = GetTimeOut();
    return saturating_add(std::chrono::steady_clock::now(), timeout.count() > 0 ? timeout : kDefaultSendTimeout);
}

std::size_t Connection::WriteAll(const std::uint8_t* bytes, std::size_t length, std::error_code& error)
{
    error.clear();
    // The deadline bounds a stall: every byte the peer takes restarts it, so
    // a slow reader gets a large reply in full while a peer that takes
    // nothing for the time-out is dropped. The whole send is bounded as well,
    // by the time-out plus the time the bytes take at kMinimumSendRate, so a
    // peer that takes a byte now and then cannot hold the sender (and the
    // event loop it runs on) for ever.
    const auto whole = saturating_add(SendDeadline(), std::chrono::seconds(length / kMinimumSendRate + 1));
    auto deadline = std::min(SendDeadline(), whole);
    std::size_t written = 0;
    while (written < length) {
        int fd;
        {
            std::lock_guard<std::mutex> lock(m_socket_lock);
            if (!m_socket.is_open()) {
                error = asio::error::bad_descriptor;
                return written;
            }
            fd = m_socket.native_handle();
            const ssize_t n = ::send(fd, bytes + written, length - written, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                written += static_cast<std::size_t>(n);
                deadline = std::min(SendDeadline(), whole);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                error = std::error_code(errno, std::system_category());
                return written;
            }
        }
        // The peer takes no more for now: wait until it does, but never past
        // the deadline, so a peer that stops reading cannot hold the sender.
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            error = asio::error::timed_out;
            return written;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        pollfd entry{fd, POLLOUT, 0};
        // In slices, so a socket closed meanwhile is noticed promptly.
        ::poll(&entry, 1, static_cast<int>(std::min<long long>(left + 1, 100)));
    }
    return written;
}

void Connection::AbortAfterFailedSend()
{
    Close();
    CloseSocket();
}

} // namespace ara::rest::net
