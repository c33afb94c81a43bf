#pragma once

// The set of live connections of one endpoint or client, their accept gate,
// the buffer and frame limits they copy when they are made, and the optional
// channel factory that encrypts them. The set holds strong references;
// connections leave it by their own Close(). Lock order: the manager's lock,
// then a connection's description lock, then its socket lock.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// After a standard header, so that asio sees the library's configuration
// (aligned allocation) the same way in every translation unit.
#include <asio/io_service.hpp>

#include "ara/rest/allocator.h"
#include "ara/rest/config/configuration.h"
#include "ara/rest/crypto/channel.h"
#include "ara/rest/util/logger.h"

namespace ara::rest::net {

class Connection;

class ConnectionManager {
public:
    class NotAccept : public std::runtime_error {
    public:
        NotAccept() : std::runtime_error("Not accepting new connections") {}
    };

    ConnectionManager(asio::io_service& io_service, crypto::ChannelFactory* channel_factory, Allocator* allocator);
    ~ConnectionManager();
    ConnectionManager(const ConnectionManager&) = delete;
    ConnectionManager& operator=(const ConnectionManager&) = delete;

    void Configure(const config::Configuration& configuration);

    // NotAccept while the gate is closed.
    void Add(const std::shared_ptr<Connection>& connection);
    // The same, and the connection may be handed out again by Get under
    // `reuse_key`: the owner's name of everything that must match before a
    // connection carries another exchange (for the client: TLS or not, the
    // host name the TLS session was checked for, and the port). The peer's
    // address alone is no such name: two host names may share it.
    void Add(const std::shared_ptr<Connection>& connection, const std::string& reuse_key);
    void Remove(const std::shared_ptr<Connection>& connection);
    // An open connection added under `reuse_key`, or none; one added
    // without a key is never handed out.
    std::shared_ptr<Connection> Get(const std::string& reuse_key);
    // The open connection whose peer is `host` (address text) and `port`:
    // where a connection goes, not what it may carry (see the keyed Get).
    std::shared_ptr<Connection> Get(const std::string& host, std::uint16_t port);
    void CloseAll();
    // Blocks until the set is empty; never call it on a thread that runs
    // the io_service, which must complete the removals.
    void WaitUntilAllClosed();
    // The same for at most `bound`; false when connections remain.
    bool WaitUntilAllClosed(std::chrono::milliseconds bound);

    void SetAcceptConnections(bool accept) { m_accepting.store(accept); }
    bool IsAcceptingConnections() const { return m_accepting.load(); }
    std::size_t ConnectionCount() const;
    // More than one connection in the set, read without the lock (a hint:
    // the set may change right after).
    bool HoldsSeveral() const { return m_count.load(std::memory_order_relaxed) > 1; }
    // The connection to close for a newcomer at a cap, or none when every
    // one is being served (Connection::GetProgress). Taken from the peer
    // address that holds the most connections, and there the one that made
    // the least progress (fewest bytes per second since its wait began,
    // counting at least one second); connections younger than `grace` go
    // only when no older one can, so a newcomer has time to send.
    std::shared_ptr<Connection> FindEvictable(std::chrono::steady_clock::duration grace) const;
    bool IsWaitingUntilClosed() const { return m_waiting.load(); }

    Allocator* GetAllocator() const { return m_allocator; }
    asio::io_service& GetIoService() const { return m_io_service; }
    crypto::ChannelFactory* GetChannelFactory() const { return m_channel_factory; }
    std::size_t GetMaxBufferSize() const { return m_max_buffer_size; }
    std::size_t GetTcpChunkSize() const { return m_tcp_chunk_size; }
    std::size_t GetMaxWsBufferSize() const { return m_max_ws_buffer_size; }
    std::size_t GetMaxIncomingFrameSize() const { return m_max_incoming_frame_size; }
    std::size_t GetMaxOutgoingFrameSize() const { return m_max_outgoing_frame_size; }
    // The byte bound of a connection's outbox: room for two of the largest
    // messages the buffers allow (a reply and what a websocket queues behind
    // it, TLS records included).
    std::size_t GetMaxQueuedBytes() const { return 2 * std::max(m_max_buffer_size, m_max_ws_buffer_size); }

private:
    util::Logger m_logger;
    Allocator* m_allocator;
    asio::io_service& m_io_service;
    std::vector<std::shared_ptr<Connection>, StdAllocator<std::shared_ptr<Connection>>> m_connections;
    // The connections that may be reused, each with its key; an entry
    // leaves the set with its connection (Remove).
    using ReuseEntry = std::pair<std::shared_ptr<Connection>, std::string>;
    std::vector<ReuseEntry, StdAllocator<ReuseEntry>> m_reuse_keys;
    std::atomic<bool> m_accepting{true};
    mutable std::mutex m_lock;
    // m_connections.size(), written under the lock.
    std::atomic<std::size_t> m_count{0};
    std::condition_variable m_all_closed;
    std::size_t m_max_buffer_size = 2097152;
    std::size_t m_tcp_chunk_size = 65536;
    std::size_t m_max_ws_buffer_size = 2097152;
    std::size_t m_max_incoming_frame_size = 1024;
    std::size_t m_max_outgoing_frame_size = 1024;
    crypto::ChannelFactory* m_channel_factory;
    std::atomic<bool> m_waiting{false};
};

} // namespace ara::rest::net
