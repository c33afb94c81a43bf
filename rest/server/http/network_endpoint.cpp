#include "network_endpoint.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "ara/rest/config/configuration_manager.h"
#include "ara/rest/error_code.h"
#include "ara/rest/exception.h"
#include "port_finder.h"

namespace ara::rest::impl {
namespace {

// accept(2) failures that concern one connection or a passing shortage,
// after which the listening socket is still good.
bool is_transient(const std::error_code& error, bool& shortage)
{
    if (error.category() != std::system_category() && error.category() != asio::error::get_system_category()) {
        return false;
    }
    switch (error.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
        shortage = true;
        return true;
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case EINTR:
    case EAGAIN:
    case ETIMEDOUT:
    case ENETDOWN:
    case ENONET:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EOPNOTSUPP:
        shortage = false;
        return true;
    default:
        return false;
    }
}

} // namespace

NetworkEndpoint::NetworkEndpoint(asio::io_service& io_service, crypto::ChannelFactory* channel_factory,
                                 Allocator* allocator, ConnectionFactory factory)
    : m_logger("NETWORK_ENDPOINT"),
      m_io_service(io_service),
      m_acceptor(io_service),
      m_endpoint(asio::ip::address_v4::any(), 0),
      m_address(m_endpoint.address().to_string()),
      m_manager(io_service, channel_factory, allocator),
      m_binding(""),
      m_factory(factory ? std::move(factory) : ConnectionFactory(&HttpServerConnection::Make)),
      m_retry_timer(io_service),
      m_guard(std::make_shared<Guard>())
{
    m_guard->owner = this;
    TakeSpareDescriptors();
}

NetworkEndpoint::~NetworkEndpoint()
{
    try {
        Close(ShutdownPolicy::kForced);
    } catch (const std::exception& error) {
        m_logger.LogError() << ToString() << "failed to close, details:" << error.what();
    }
    {
        std::lock_guard lock(m_guard->lock);
        m_guard->owner = nullptr;
    }
    ReleaseSpareDescriptors();
}

void NetworkEndpoint::TakeSpareDescriptors()
{
    for (int& spare : m_spare) {
        if (spare < 0) {
            spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        }
    }
}

void NetworkEndpoint::ReleaseSpareDescriptors()
{
    for (int& spare : m_spare) {
        if (spare >= 0) {
            ::close(spare);
            spare = -1;
        }
    }
}

void NetworkEndpoint::Configure(const config::Configuration& configuration)
{
    m_id = configuration.GetId();
    m_manager.Configure(configuration);
    m_max_connections = configuration.GetMaxConnections();
    m_graceful_bound = configuration.GetTimeout().count() > 0 ? configuration.GetTimeout() : net::kDefaultSendTimeout;
    if (m_max_connections == 0) {
        // Well below the descriptor limit: the rest stays for the other
        // bindings, websockets' peers, files and the spare descriptors.
        rlimit limit{};
        const std::uint64_t soft = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
            ? static_cast<std::uint64_t>(limit.rlim_cur)
            : 2048;
        m_max_connections = std::clamp<std::uint64_t>(soft / 2, 1, kDefaultMaxConnections);
    }
}

// At the cap a connection that is receiving (a request head, a body, the
// wait between requests) or a websocket whose peer stopped answering makes
// room: the one with the least progress, of the peer address that holds the
// most connections. When every one is being served (a reply on its way, a
// websocket that answers) the newcomer is refused.
bool NetworkEndpoint::MakeRoom(const std::shared_ptr<HttpServerConnection>& newcomer)
{
    if (m_manager.ConnectionCount() < m_max_connections) {
        return true;
    }
    if (auto slowest = m_manager.FindEvictable(kEvictionGrace)) {
        m_logger.LogWarn() << ToString() << "at its connection limit" << m_max_connections << ", dropping"
                           << slowest->ToString();
        slowest->Close();
        // A websocket over it hears of the end (its subscriptions end).
        slowest->CallConnectionLostHandler();
        slowest->CloseSocket();
        return true;
    }
    m_logger.LogWarn() << ToString() << "at its connection limit" << m_max_connections << ", refusing"
                       << newcomer->ToString();
    return false;
}

void NetworkEndpoint::SetErrorHandler(ErrorHandler handler)
{
    m_error_handler = std::move(handler);
}

void NetworkEndpoint::Bind(config::Binding& binding)
{
    if (!binding.IsDynamicPort()) {
        BindTo(binding, binding.GetPort());
        return;
    }
    PortFinder finder;
    finder.SetHost(binding.GetHost());
    auto [first, last] = binding.GetDynamicPortRange();
    if (last < first) {
        std::swap(first, last);
    }
    // The finder's port is free only until another process takes it, and
    // servers started side by side all search from the range's start: a port
    // taken in between is passed over, and the search goes on after it. It is
    // listened on at once, as two sockets that may reuse an address both bind
    // a port nobody listens on yet.
    for (std::uint32_t from = first; from <= last;) {
        const std::uint16_t port = finder.Find(static_cast<std::uint16_t>(from), last);
        try {
            BindTo(binding, port);
            std::lock_guard lock(m_guard->lock);
            std::error_code error;
            m_acceptor.listen(128, error);
            if (!error) {
                binding.SetPort(port); // m_binding has it since BindTo
                return;
            }
            std::error_code ignored;
            m_acceptor.close(ignored);
            if (error != asio::error::address_in_use) {
                throw NetworkException(std::string("Failed to bind to a network endpoint: listen: ") + error.message(),
                                       NetworkErrorCode::kNotReachable);
            }
        } catch (const AddressInUse&) {
            // Taken since the finder saw it free: on to the next port.
        }
        from = std::uint32_t{port} + 1;
    }
    throw NetworkException("There is no available TCP port to bind endpoint to", NetworkErrorCode::kNotReachable);
}

void NetworkEndpoint::BindTo(const config::Binding& binding, std::uint16_t port)
{
    m_binding = binding;
    m_binding.SetPort(port);
    try {
        asio::ip::tcp::resolver resolver(m_io_service);
        const auto results = resolver.resolve(binding.GetHost(), "");
        m_endpoint = asio::ip::tcp::endpoint(results.begin()->endpoint().address(), port);
        m_address = m_endpoint.address().to_string();
        Bind();
    } catch (const std::system_error& error) {
        if (error.code() == asio::error::address_in_use && binding.IsDynamicPort()) {
            throw AddressInUse();
        }
        throw NetworkException(std::string("Failed to bind to a network endpoint: ") + error.what(),
                               NetworkErrorCode::kNotReachable);
    }
}

void NetworkEndpoint::Bind()
{
    std::lock_guard lock(m_guard->lock);
    std::error_code error;
    if (m_acceptor.is_open()) {
        throw std::system_error(asio::error::already_open, "open");
    }
    m_acceptor.open(m_endpoint.protocol(), error);
    if (error) {
        throw std::system_error(error, "open");
    }
    m_acceptor.set_option(asio::socket_base::reuse_address(true), error);
    if (error) {
        m_acceptor.close();
        throw std::system_error(error, "set_option");
    }
    m_acceptor.bind(m_endpoint, error);
    if (error) {
        std::error_code ignored;
        m_acceptor.close(ignored);
        throw std::system_error(error, "bind");
    }
    m_endpoint = m_acceptor.local_endpoint();
    m_address = m_endpoint.address().to_string();
    m_logger.LogDebug() << ToString() << "has been bound";
}

void NetworkEndpoint::Accept(const RequestHandler& handler)
{
    if (!m_acceptor.is_open()) {
        Bind();
    }
    {
        std::lock_guard lock(m_guard->lock);
        if (!m_acceptor.is_open()) {
            throw std::system_error(asio::error::bad_descriptor, "listen");
        }
        std::error_code error;
        m_acceptor.listen(128, error);
        if (error) {
            throw std::system_error(error, "listen");
        }
    }
    AcceptConnection(handler);
    m_logger.LogInfo() << ToString() << "is now accepting connections";
}

void NetworkEndpoint::AcceptConnection(const RequestHandler& handler)
{
    std::shared_ptr<HttpServerConnection> connection = m_factory(m_manager, m_error_handler);
    std::lock_guard lock(m_guard->lock);
    if (!m_acceptor.is_open()) {
        return;
    }
    m_acceptor.async_accept(connection->GetSocket(),
                            [guard = m_guard, connection, handler](const std::error_code& error) {
                                NetworkEndpoint* owner;
                                {
                                    std::lock_guard lock(guard->lock);
                                    owner = guard->owner;
                                }
                                // The server stops its loop before it destroys
                                // endpoints, so an owner seen here lives
                                // through this call; a completion run later
                                // finds none.
                                if (owner != nullptr) {
                                    owner->OnAccept(error, connection, handler);
                                }
                            });
}

bool NetworkEndpoint::IsAccepting()
{
    std::lock_guard lock(m_guard->lock);
    return m_acceptor.is_open();
}

void NetworkEndpoint::OnAccept(const std::error_code& error, const std::shared_ptr<HttpServerConnection>& connection,
                               const RequestHandler& handler)
{
    if (error == asio::error::operation_aborted || !IsAccepting()) {
        m_logger.LogVerbose() << ToString() << "failed to accept connection, details: closing";
        return;
    }
    if (error) {
        bool shortage = false;
        if (!is_transient(error, shortage)) {
            m_logger.LogError() << ToString() << "failed to accept connection, details:" << error.message();
            if (m_error_handler) {
                m_error_handler(make_error_code(NetworkErrorCode::kUnknownNetworkError));
            }
            return;
        }
        m_logger.LogWarn() << ToString() << "failed to accept connection, details:" << error.message();
        if (shortage) {
            ReleaseSpareDescriptors();
            RetryLater(handler);
        } else {
            AcceptConnection(handler);
        }
        return;
    }
    if (!MakeRoom(connection)) {
        connection->CloseSocket();
        AcceptConnection(handler);
        return;
    }
    try {
        connection->SetBinding(m_binding);
        connection->Configure(config::ConfigurationManagerType<config::Configuration>::Instance().Get(m_id));
        m_manager.Add(connection);
        // A close since the look at the acceptor above closed the connections
        // the manager held then, without this one: it goes here instead.
        // Added before this look, it is among those a later close finds.
        if (!IsAccepting()) {
            m_logger.LogVerbose() << ToString() << "closed while accepting" << connection->ToString();
            connection->Close();
            connection->CloseSocket();
            return;
        }
        connection->Accept(handler);
    } catch (const std::exception& failure) {
        m_logger.LogError() << ToString() << "failed to accept connection, details:" << failure.what();
        connection->Close();
        connection->CloseSocket();
    }
    AcceptConnection(handler);
}

void NetworkEndpoint::RetryLater(const RequestHandler& handler)
{
    std::lock_guard lock(m_guard->lock);
    if (!m_acceptor.is_open()) {
        return;
    }
    m_retry_timer.expires_after(kAcceptRetryDelay);
    m_retry_timer.async_wait([guard = m_guard, handler](const std::error_code& error) {
        if (error) {
            return;
        }
        NetworkEndpoint* owner;
        {
            std::lock_guard lock(guard->lock);
            owner = guard->owner;
        }
        if (owner != nullptr) {
            owner->TakeSpareDescriptors();
            owner->AcceptConnection(handler);
        }
    });
}

void NetworkEndpoint::Close(ShutdownPolicy policy)
{
    {
        std::lock_guard lock(m_guard->lock);
        if (m_acceptor.is_open()) {
            std::error_code ignored;
            m_acceptor.close(ignored);
            m_retry_timer.cancel();
            m_logger.LogInfo() << ToString() << "doesn't accept connections";
        }
    }
    // A graceful close lets the connections end by themselves, for at most
    // the connection time-out: a client that keeps sending would otherwise
    // hold the stop for ever.
    if (policy != ShutdownPolicy::kGraceful || !m_manager.WaitUntilAllClosed(m_graceful_bound)) {
        if (policy == ShutdownPolicy::kGraceful) {
            m_logger.LogWarn() << ToString() << "connections still open after the graceful bound, closing them";
        }
        m_manager.CloseAll();
    }
    m_logger.LogInfo() << ToString() << "has been closed";
}

std::uint16_t NetworkEndpoint::GetPort() const
{
    return m_endpoint.port();
}

std::string NetworkEndpoint::ToString() const
{
    return "Endpoint (" + GetAddress() + ":" + std::to_string(GetPort()) + ")";
}

} // namespace ara::rest::impl
