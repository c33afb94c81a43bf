/*
 * Keeps the set of live connections behind one mutex, m_lock, with a second list that maps reuse
 * keys to connections in that set. Add puts a connection in unless the accept gate is closed, and
 * Remove takes it out of both lists and wakes the waiters once the set is empty. The two Get
 * lookups hand out a connection whose socket is open, and FindEvictable picks the one to give up
 * when room is needed. A shutdown closes the gate, calls CloseAll and may then block in
 * WaitUntilAllClosed until the last Remove.
 */
#include "ara/rest/net/connection_manager.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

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
    // The gate goes first: an Add that starts after this throws NotAccept instead of joining the
    // set while CloseAll empties it.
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
    // The factory may be null; then only the limits above are taken over.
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
    // Checked before the set is touched, so a rejected connection leaves the count and both lists
    // as they were.
    if (!IsAcceptingConnections()) {
        m_logger.LogWarn() << "Rejected connection:" << connection->ToString();
        throw NotAccept();
    }
    std::lock_guard<std::mutex> lock(m_lock);
    m_connections.push_back(connection);
    // Updated under m_lock at each change of the set. Relaxed order carries the number alone, so a
    // reader must not infer from it that other data is visible.
    m_count.store(m_connections.size(), std::memory_order_relaxed);
    m_logger.LogInfo() << "Added connection" << connection->ToString() << "Connection count"
                       << static_cast<std::uint64_t>(m_connections.size());
}

void ConnectionManager::Add(const std::shared_ptr<Connection>& connection, const std::string& reuse_key)
{
    // This call takes and releases m_lock itself; the mutex is not recursive, so the lock below
    // must come after it. If it throws NotAccept, no key is stored.
    Add(connection);
    if (!connection) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_lock);
    // A connection closed meanwhile has already left the set: no key is
    // kept for it.
    if (std::find(m_connections.begin(), m_connections.end(), connection) != m_connections.end()) {
        // Keys need not be unique: with two entries under one key, Get returns the earlier one
        // whose socket is open.
        m_reuse_keys.emplace_back(connection, reuse_key);
    }
}

// Can be repeated for the same connection: a second call finds nothing to erase and leaves the
// count unchanged.
void ConnectionManager::Remove(const std::shared_ptr<Connection>& connection)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_connections.erase(std::remove(m_connections.begin(), m_connections.end(), connection), m_connections.end());
    m_count.store(m_connections.size(), std::memory_order_relaxed);
    // Get by key searches this list without consulting m_connections, so an entry left here could
    // still be handed out after removal.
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
        // Lock order is m_lock first, then the socket lock. Code that holds a socket lock must not
        // call into a method that takes m_lock, or the two threads can deadlock.
        std::lock_guard socket_lock(connection->m_socket_lock);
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
        std::lock_guard socket_lock(connection->m_socket_lock);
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
                // The cached address stays unset after a failure, so a later lookup asks the
                // socket again; the search goes on with the next connection.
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
    // Closing works on a copy because a closed connection leaves the set through Remove, which
    // needs m_lock and would invalidate the iterators of a loop over m_connections.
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
    // The wait releases m_lock so that Remove can run. The predicate is tested again on waking,
    // which covers spurious wake-ups and a connection added since the notification.
    m_all_closed.wait(lock, [this] { return m_connections.empty(); });
    m_waiting.store(false);
    m_logger.LogDebug() << "All connections closed";
}

// Returns true at once for an empty set, and false if connections remain when the bound runs out.
bool ConnectionManager::WaitUntilAllClosed(std::chrono::milliseconds bound)
{
    std::unique_lock<std::mutex> lock(m_lock);
    m_waiting.store(true);
    const bool closed = m_all_closed.wait_for(lock, bound, [this] { return m_connections.empty(); });
    m_waiting.store(false);
    return closed;
}

// Ranks the connections that offer themselves and returns the first in rank, or null if none does.
// It closes nothing; that is left to the caller.
std::shared_ptr<Connection> ConnectionManager::FindEvictable(std::chrono::steady_clock::duration grace) const
{
    Connections connections{StdAllocator<std::shared_ptr<Connection>>(m_allocator)};
    {
        std::lock_guard<std::mutex> lock(m_lock);
        connections = m_connections;
    }
    // Outside the manager's lock: the peer's address takes the socket lock.
    struct Candidate {
        std::shared_ptr<Connection> connection;
        std::string address;
        Connection::Progress progress;
    };
    std::vector<Candidate> candidates;
    std::map<std::string, std::size_t> slots;
    for (const auto& connection : connections) {
        std::string address = connection->GetRemoteEndpoint();
        // Counted before the connection is asked for its progress, so connections that cannot be
        // evicted still weigh on their address.
        ++slots[address];
        Connection::Progress progress;
        if (connection->GetProgress(progress)) {
            candidates.push_back({connection, std::move(address), progress});
        }
    }
    const auto now = std::chrono::steady_clock::now();
    const auto age = [now](const Candidate& candidate) {
        // A start later than now gives age zero, not a negative age.
        return std::max<std::chrono::steady_clock::duration>(now - candidate.progress.since, {});
    };
    // True when `a` goes before `b`.
    const auto before = [&](const Candidate& a, const Candidate& b) {
        const bool a_young = age(a) < grace;
        const bool b_young = age(b) < grace;
        if (a_young != b_young) {
            // Exactly one of the two is young here, and the older one goes first whatever its
            // address or rate.
            return b_young;
        }
        // The address outranks the rate: with three connections from one address and one from
        // another, a candidate of the first at 500 bytes per second goes before an idle one of the
        // second.
        const std::size_t a_slots = slots[a.address];
        const std::size_t b_slots = slots[b.address];
        if (a_slots != b_slots) {
            return a_slots > b_slots;
        }
        const auto seconds = [&](const Candidate& c) {
            // The floor of one second avoids division by zero and keeps very young connections
            // from showing inflated rates. 50 bytes in 900 ms count as 50 per second and 10 bytes
            // in 100 ms as 10, so the second goes first; unfloored it would show 100 against about
            // 56.
            return std::max(std::chrono::duration<double>(age(c)).count(), 1.0);
        };
        const double a_rate = static_cast<double>(a.progress.received) / seconds(a);
        const double b_rate = static_cast<double>(b.progress.received) / seconds(b);
        if (a_rate != b_rate) {
            return a_rate < b_rate;
        }
        // At equal rates the one that has waited longest goes first.
        return a.progress.since < b.progress.since;
    };
    const Candidate* chosen = nullptr;
    for (const auto& candidate : candidates) {
        // On a full tie the earlier candidate stays chosen, which is the one added first.
        if (chosen == nullptr || before(candidate, *chosen)) {
            chosen = &candidate;
        }
    }
    return chosen != nullptr ? chosen->connection : nullptr;
}

std::size_t ConnectionManager::ConnectionCount() const
{
    // Takes the exact size under m_lock, so it must not be called by a thread that already holds
    // that lock.
    std::lock_guard<std::mutex> lock(m_lock);
    return m_connections.size();
}

} // namespace ara::rest::net
