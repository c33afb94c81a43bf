#include "stream_socket_impl.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <utility>

#include <asio/steady_timer.hpp>

#include "connection_impl_tls.h"
#include "net_incidents.h"
#include "oz/com/service/logging/logger.h"
#include "oz/com/utils/identity.h"
#include "protocol_description.h"
#include "stream_connection_impl.h"
#include "tls_choice.h"

namespace oz::com::service::net::stream {

namespace {

// The one place every peer shares before the listener can tell them apart:
// as deep as the system allows, so that one peer's flood of connects (each
// closed at once when it is past its share) leaves a newcomer room.
constexpr int listen_backlog = SOMAXCONN;
// Socket files never grant access to other users, nor execute bits.
constexpr mode_t socket_file_mode_mask = 0660;

bool is_plain_path(std::string_view path) noexcept { return !path.empty() && path.front() != '\0'; }

// Accepting is paused this long when the process or system is out of
// descriptors or memory, instead of spinning on the same failure.
constexpr auto accept_retry_delay = std::chrono::milliseconds(100);

constexpr logging::Incident accept_failed{0x0602, "Failed to accept connection."};

bool is_resource_exhaustion(const std::error_code& error) noexcept
{
    const int value =
        error.category() == std::generic_category() || error.category() == std::system_category() ? error.value() : 0;
    return value == EMFILE || value == ENFILE || value == ENOBUFS || value == ENOMEM;
}

// True unless the file is known to have no listener behind it: somebody
// answers, the backlog is full, or the probe itself cannot be made.
bool socket_file_in_use(const std::string& path)
{
    sockaddr_un address{};
    if (path.size() >= sizeof(address.sun_path)) {
        return true;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (probe < 0) {
        return true;
    }
    const int result = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    const int error = errno;
    ::close(probe);
    return result == 0 || (error != ECONNREFUSED && error != ENOENT);
}

// A socket file left by a crashed process would make the bind fail. A file
// with a live listener behind it is left alone, so that the bind fails
// instead of cutting another process off its clients; files of any other
// kind are left alone too.
void remove_stale_socket_file(const std::string& path)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode) && !socket_file_in_use(path)) {
        ::unlink(path.c_str());
    }
}

// Drops the access that the process's umask may have left to other users.
std::error_code restrict_socket_file(const std::string& path)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || ::chmod(path.c_str(), status.st_mode & socket_file_mode_mask) != 0) {
        return {errno, std::generic_category()};
    }
    return {};
}

} // namespace

template <typename Protocol>
Socket_impl<Protocol>::Socket_impl(std::shared_ptr<logging::Logger> logger,
                                   std::shared_ptr<asio::io_context> io_service,
                                   std::shared_ptr<tls::Component> tls, Endpoint endpoint)
    : m_logger(std::move(logger)), m_io_service(std::move(io_service)),
      m_tls(std::move(tls)), m_endpoint(std::move(endpoint)), m_acceptor(*m_io_service)
{}

template <typename Protocol>
Socket_impl<Protocol>::~Socket_impl()
{
    // The acceptor closes its descriptor; a UNIX socket file stays.
    std::error_code ignored;
    m_acceptor.close(ignored);
}

template <typename Protocol>
oz::com::Identity Socket_impl<Protocol>::local_identity() const
{
    if constexpr (Protocol::is_tcp) {
        return tcp_ip_identity(m_endpoint);
    } else {
        if (m_endpoint.protocol() == Endpoint::protocol_none) {
            return {};
        }
        return oz::com::utils::current_identity();
    }
}

template <typename Protocol>
Result::Code Socket_impl<Protocol>::accept(Accept_handler handler)
{
    if (m_acceptor.is_open()) {
        return Result::failure;
    }
    const auto native = Protocol::to_native(m_endpoint);
    std::error_code error;
    m_acceptor.open(native.protocol(), error);
    if (error) {
        return Result::failure;
    }
    const auto fail = [&](const logging::Incident& incident) {
        m_logger->log(incident, "Local: " + m_endpoint.to_string() + " asio: " + error.message());
    };
    const std::string path(m_endpoint.is_local() ? m_endpoint.path() : std::string_view());

    if constexpr (Protocol::is_tcp) {
        m_acceptor.set_option(asio::socket_base::reuse_address(true), error);
        if (error) {
            fail(incidents::option_failed);
            m_acceptor.close(error);
            return Result::failure;
        }
    } else {
        if (is_plain_path(path)) {
            remove_stale_socket_file(path);
        }
    }

    m_acceptor.bind(native, error);
    if (error) {
        fail(incidents::bind_failed);
        m_acceptor.close(error);
        return Result::failure;
    }

    if constexpr (Protocol::is_tcp) {
        const auto bound = m_acceptor.local_endpoint(error);
        if (!error) {
            m_endpoint.set_port(bound.port());
        }
    } else {
        // Nobody can connect before listen, so tightening the mode here
        // leaves no window.
        if (is_plain_path(path)) {
            error = restrict_socket_file(path);
            if (error) {
                fail(incidents::option_failed);
                close_listener();
                return Result::failure;
            }
        }
    }

    m_acceptor.listen(listen_backlog, error);
    if (error) {
        fail(incidents::listen_failed);
        close_listener();
        return Result::failure;
    }

    ++m_generation;
    start_accept(std::move(handler));
    return Result::success;
}

template <typename Protocol>
void Socket_impl<Protocol>::start_accept(Accept_handler handler)
{
    auto peer = std::make_shared<typename Protocol::socket>(*m_io_service);
    auto& target = *peer;
    m_acceptor.async_accept(
        target,
        [weak = this->weak_from_this(), generation = m_generation, handler = std::move(handler),
         peer = std::move(peer)](const std::error_code& error) mutable {
            const auto self = weak.lock();
            if (!self || generation != self->m_generation) {
                return;
            }
            if (error) {
                // Only close ends accepting. Anything else (out of
                // descriptors, a peer that aborted while queued) is
                // logged and accepting goes on.
                if (error == asio::error::operation_aborted || !self->m_acceptor.is_open()) {
                    return;
                }
                self->m_logger->log(accept_failed,
                                    "Local: " + self->m_endpoint.to_string() + " asio: " + error.message());
                if (!is_resource_exhaustion(error)) {
                    self->start_accept(std::move(handler));
                    return;
                }
                auto timer = std::make_shared<asio::steady_timer>(*self->m_io_service, accept_retry_delay);
                auto& waiting = *timer;
                waiting.async_wait([weak, generation, handler = std::move(handler),
                                    timer = std::move(timer)](const std::error_code&) mutable {
                    const auto resumed = weak.lock();
                    if (resumed && generation == resumed->m_generation && resumed->m_acceptor.is_open()) {
                        resumed->start_accept(std::move(handler));
                    }
                });
                return;
            }

            std::error_code peer_error;
            const auto native_remote = peer->remote_endpoint(peer_error);
            // A peer that is already gone cannot be set up; it is dropped.
            auto choice = peer_error
                ? Tls_choice{Tls_decision::refuse, nullptr}
                : choose_tls_incoming(self->m_tls.get(), self->m_endpoint, Protocol::from_native(native_remote));
            if (choice.decision != Tls_decision::refuse) {
                auto connection =
                    std::make_shared<Connection_impl<Protocol>>(self->m_logger, self->m_io_service,
                                                                std::move(peer), Protocol::from_native(native_remote));
                if (choice.decision == Tls_decision::wrap) {
                    auto wrapped =
                        make_tls_connection(self->m_io_service, std::move(connection), std::move(choice.channel));
                    wrapped->handle_accept(handler(Raii_wrapper<Connection>(wrapped)));
                } else {
                    Receive_handler receive_handler = handler(Raii_wrapper<Connection>(connection));
                    connection->handle_accept(std::move(receive_handler));
                }
            }
            // The handler may have closed this listener or started a new one.
            if (generation == self->m_generation && self->m_acceptor.is_open()) {
                self->start_accept(std::move(handler));
            }
        });
}

template <typename Protocol>
void Socket_impl<Protocol>::close()
{
    close_listener();
}

template <typename Protocol>
void Socket_impl<Protocol>::close_listener()
{
    if (!m_acceptor.is_open()) {
        return;
    }
    ++m_generation;
    std::error_code error;
    std::string path;
    if constexpr (!Protocol::is_tcp) {
        const auto bound = m_acceptor.local_endpoint(error);
        if (!error) {
            path = bound.path();
        }
    }
    m_acceptor.close(error);
    if (is_plain_path(path)) {
        ::unlink(path.c_str());
    }
}

template <typename Protocol>
Raii_wrapper<Connection> Socket_impl<Protocol>::connect(Endpoint remote, Receive_handler handler)
{
    auto choice = choose_tls_outgoing(m_tls.get(), m_endpoint, remote);
    if (choice.decision == Tls_decision::refuse) {
        handler(Result::connect_failed, nx::com::runtime::Payload_view());
        return Raii_wrapper<Connection>(std::make_shared<Connection_impl_invalid>());
    }
    if (choice.decision == Tls_decision::wrap) {
        auto connection = std::make_shared<Connection_impl<Protocol>>(m_logger, m_io_service, std::move(remote),
                                                                      m_endpoint, Receive_handler());
        auto wrapped = make_tls_connection(m_io_service, connection, std::move(choice.channel), std::move(handler));
        if (connection->connect()) {
            return {};
        }
        return Raii_wrapper<Connection>(std::move(wrapped));
    }
    auto connection = std::make_shared<Connection_impl<Protocol>>(m_logger, m_io_service, std::move(remote),
                                                                  m_endpoint, std::move(handler));
    if (connection->connect()) {
        return {};
    }
    return Raii_wrapper<Connection>(std::move(connection));
}

template class Socket_impl<tcp::Protocol_description>;
template class Socket_impl<uds::Protocol_description>;

} // namespace oz::com::service::net::stream
