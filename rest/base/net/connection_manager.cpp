#include "ara/rest/net/connection_manager.h"

#include <algorithm>

#include "ara/rest/net/connection.h"

namespace ara::rest::net {

using Connections = std::vector<std::shared_ptr<Connection>, StdAllocator<std::shared_ptr<Connection>>>;

ConnectionManager::ConnectionManager(asio::io_service& io_service, crypto::ChannelFactory* channel_factory,
                                     Allocator* allocator)
    : m_logger("CONNECTION_MANAGER"), m_allocator(allocator), m_io_service(io_service),
      m_connections(StdAllocator<std::shared_ptr<Connection>>(allocator)),
      m_reuse_keys(StdAllocator<ReuseEntry>(allocator)), m_channel_factory(channel_factory)
{}

ConnectionManager::~ConnectionManager()
{
    SetAcceptConnections(false);
    CloseAll();
}

void ConnectionManager::Configure(const config::Configuration& configuration)
{
    m_max_buffer_size = configuration.GetMaxBufferSize();
    m_max_ws_buffer_size = configuration.GetMaxWebsocketBufferSize();
    m_tcp_chunk_size = configuration.GetTcpChunkSize();
    m_max_incoming_frame_size = configuration.GetMaxWsIncomingFrameSize();
    m_max_outgoing_frame_size = configuration.GetMaxWsOutgoingFrameSize();
    if (m_channel_factory != nullptr) {
        m_channel_factory->Configure(configuration);
    }
}

void ConnectionManager::Add(const std::shared_ptr<Connection>& connection)
{
    if (!connection) {
        m_logger.LogWarn() << "Trying to add empty connection";
        return;
    }
    if (!IsAcceptingConnections()) {
        m_logger.LogWarn() << "Rejected connection:" << connection->ToString();
        throw NotAccept();
    }
    std::lock_guard<std::mutex> lock(m_lock);
    m_connections.push_back(connection);
    m_logger.LogInfo() << "Added connection" << connection->ToString() << "Connection count"
                       << static_cast<std::uint64_t>(m_connections.size());
}

void ConnectionManager::Add(const std::shared_ptr<Connection>& connection, const std::string& reuse_key)
{
    Add(connection);
    if (!connection) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_lock);
    // A connection closed meanwhile has already left the set: no key is
    // kept for it.
    if (std::find(m_connections.begin(), m_connections.end(), connection) != m_connections.end()) {
        m_reuse_keys.emplace_back(connection, reuse_key);
    }
}

void ConnectionManager::Remove(const std::shared_ptr<Connection>& connection)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_connections.erase(std::remove(m_connections.begin(), m_connections.end(), connection), m_connections.end());
    m_reuse_keys.erase(std::remove_if(m_reuse_keys.begin(), m_reuse_keys.end(),
                                      [&connection](const ReuseEntry& entry) { return entry.first == connection; }),
                       m_reuse_keys.end());
    if (connection) {
        m_logger.LogInfo() << "Removed connection" << connection->ToString() << "Connection count"
                           << static_cast<std::uint64_t>(m_connections.size());
    }
    if (m_connections.empty()) {
        m_all_closed.notify_all();
    }
}

std::shared_ptr<Connection> ConnectionManager::Get(const std::string& reuse_key)
{
    std::lock_guard<std::mutex> lock(m_lock);
    for (const auto& entry : m_reuse_keys) {
        if (entry.second != reuse_key) {
            continue;
        }
        const std::shared_ptr<Connection>& connection = entry.first;
        std::lock_guard<std::mutex> socket_lock(connection->m_socket_lock);
        if (connection->m_socket.is_open()) {
            return connection;
        }
    }
    return {};
}

std::shared_ptr<Connection> ConnectionManager::Get(const std::string& host, std::uint16_t port)
{
    std::lock_guard<std::mutex> lock(m_lock);
    for (const auto& connection : m_connections) {
        std::lock_guard<std::mutex> socket_lock(connection->m_socket_lock);
        if (!connection->m_socket.is_open()) {
            continue;
        }
        // A connected socket keeps its peer: asked once, the answer stays
        // with the connection (a lookup runs for every request a client
        // sends, under the client's send lock).
        if (connection->m_remote_address.empty() || connection->m_remote_port == 0) {
            std::error_code error;
            const auto endpoint = connection->m_socket.remote_endpoint(error);
            if (error) {
                m_logger.LogError() << "Failed to get remote endpoint details: "
                                    << std::system_error(error, "remote_endpoint").what();
                continue;
            }
            connection->m_remote_address = endpoint.address().to_string();
            connection->m_remote_port = endpoint.port();
        }
        if (connection->m_remote_port == port && connection->m_remote_address == host) {
            return connection;
        }
    }
    return {};
}

void ConnectionManager::CloseAll()
{
    Connections copy{StdAllocator<std::shared_ptr<Connection>>(GetDefaultAllocator())};
    {
        std::lock_guard<std::mutex> lock(m_lock);
        copy.assign(m_connections.begin(), m_connections.end());
    }
    if (copy.empty()) {
        m_logger.LogVerbose() << "No connections to close";
        return;
    }
    m_logger.LogDebug() << "Closing" << static_cast<std::uint64_t>(copy.size()) << "connections";
    for (const auto& connection : copy) {
        connection->Close();
    }
    m_logger.LogDebug() << "All connections closed";
}

void ConnectionManager::WaitUntilAllClosed()
{
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_connections.empty()) {
        m_logger.LogVerbose() << "No connections to wait";
        return;
    }
    m_waiting.store(true);
    m_logger.LogDebug() << "Waiting connections to close";
    m_all_closed.wait(lock, [this] { return m_connections.empty(); });
    m_waiting.store(false);
    m_logger.LogDebug() << "All connections closed";
}

bool ConnectionManager::WaitUntilAllClosed(std::chrono::milliseconds bound)
{
    std::unique_lock<std::mutex> lock(m_lock);
    m_waiting.store(true);
    const bool closed = m_all_closed.wait_for(lock, bound, [this] { return m_connections.empty(); });
    m_waiting.store(false);
    return closed;
}

std::shared_ptr<Connection> ConnectionManager::FindIdlest() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    std::shared_ptr<Connection> idlest;
    auto oldest = std::chrono::steady_clock::time_point::max();
    for (const auto& connection : m_connections) {
        std::chrono::steady_clock::time_point since;
        if (connection->IsIdle(since) && since < oldest) {
            oldest = since;
            idlest = connection;
        }
    }
    return idlest;
}

std::size_t ConnectionManager::ConnectionCount() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_connections.size();
}

} // namespace ara::rest::net
