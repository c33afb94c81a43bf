#include "network/server.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include "core/message.h"
#include "oz/dm/foundation/logging.h"

namespace oz::dm::doip::network {

namespace {

constexpr const char* multicast_group_v4 = "239.0.0.1";
constexpr const char* multicast_group_v6 = "FF02::1";
constexpr std::size_t datagram_limit = 100;
constexpr std::size_t read_chunk = 4096;
// Bytes read from one client before the others get their turn.
constexpr std::size_t read_slice = 64 * 1024;
// The one queue every peer shares before the server can tell them apart:
// as deep as the system allows, so that a burst of one process's connects
// does not make the kernel drop another tester's (which is tried again
// only after 1 s, then 3 s, 7 s).
constexpr int listen_backlog = SOMAXCONN;
constexpr int send_flags = MSG_DONTWAIT | MSG_NOSIGNAL;
// How often a paused client is looked at again.
constexpr int paused_poll_ms = 5;

// A tester that resets its connection, or goes before its answer is sent,
// ends it as it may: said at debug level, since a local process that
// connects and goes would otherwise fill the log at its own pace.
bool ended_by_peer(int error) { return error == ECONNRESET || error == EPIPE; }

} // namespace

Server::Server(std::uint8_t kind, bool ipv6, std::uint16_t port, std::uint32_t max_clients,
               Network_receiver_if& receiver, Socket_if& socket_if, const Interface_entry& interface_entry,
               std::unique_ptr<Client_manager_if> clients)
    : m_max_clients(max_clients), m_port(port), m_family(ipv6 ? AF_INET6 : AF_INET),
      m_socket_type(kind == server_kind_udp ? SOCK_DGRAM : SOCK_STREAM), m_socket_if(socket_if), m_receiver(receiver),
      m_clients(std::move(clients)), m_interface_entry(interface_entry)
{
    m_wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_wake_fd < 0) {
        throw std::system_error(errno, std::generic_category(), "eventfd");
    }
}

Server::~Server()
{
    shutdown();
    ::close(m_wake_fd);
}

std::string Server::errno_text() const
{
    const int error = errno;
    char buffer[256] = {};
    const char* text = strerror_r(error, buffer, sizeof(buffer));
    return std::string(text) + " (errno: " + std::to_string(error) + ")";
}

void Server::wake()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(m_wake_fd, &one, sizeof(one));
}

bool Server::set_socket_options(std::uint32_t index)
{
    const int on = 1;
    const int fd = m_server_socket;
    if (index == 1) {
        const unsigned interface_index = m_socket_if.if_nametoindex(m_interface_entry.interface.c_str());
        if (interface_index == 0) {
            OZ_DM_LOG_INFO("Server::set_socket_options_udp_mcast::if_nametoindex fails, interface is " +
                           m_interface_entry.interface + errno_text());
            return false;
        }
        if (m_family == AF_INET6) {
            ipv6_mreq request{};
            if (m_socket_if.inet_pton(AF_INET6, multicast_group_v6, &request.ipv6mr_multiaddr) != 1) {
                OZ_DM_LOG_INFO("Server::set_socket_options_udp_mcast::inet_pton fails for ipv6");
                return false;
            }
            request.ipv6mr_interface = interface_index;
            if (m_socket_if.setsockopt(fd, IPPROTO_IPV6, IPV6_ADD_MEMBERSHIP, &request, sizeof(request)) == -1) {
                return false;
            }
        } else {
            ip_mreqn request{};
            request.imr_multiaddr.s_addr = inet_addr(multicast_group_v4);
            request.imr_ifindex = static_cast<int>(interface_index);
            if (m_socket_if.setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof(request)) == -1) {
                return false;
            }
            // Bound to the wildcard address (see bind_socket) so that
            // requests to the broadcast addresses arrive too: only those of
            // this interface, and no other group this host joined.
            const int off = 0;
            if (m_socket_if.setsockopt(fd, IPPROTO_IP, IP_MULTICAST_ALL, &off, sizeof(off)) == -1 ||
                m_socket_if.setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, m_interface_entry.interface.c_str(),
                                       static_cast<socklen_t>(m_interface_entry.interface.size())) == -1) {
                return false;
            }
        }
        // SO_REUSEPORT: beside the first server on the same port (it binds
        // a narrower address), for this user's sockets only.
        return m_socket_if.setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != -1 &&
            (m_family == AF_INET6 || m_socket_if.setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof(on)) != -1);
    }
    if (m_socket_type == SOCK_STREAM) {
        return m_socket_if.setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != -1;
    }
    if (m_family == AF_INET) {
        return m_socket_if.setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) != -1 &&
            m_socket_if.setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof(on)) != -1;
    }
    const int off = 0;
    return m_socket_if.setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, &off, sizeof(off)) != -1;
}

bool Server::bind_socket(std::uint32_t index)
{
    const unsigned interface_index = m_socket_if.if_nametoindex(m_interface_entry.interface.c_str());
    if (interface_index == 0) {
        OZ_DM_LOG_INFO("Server::bind_socket::if_nametoindex fails, interface is " + m_interface_entry.interface +
                       errno_text());
        return false;
    }
    sockaddr_storage address{};
    socklen_t length = 0;
    const std::string text =
        index == 1 ? (m_family == AF_INET6 ? multicast_group_v6 : multicast_group_v4) : m_interface_entry.address;
    if (m_family == AF_INET6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(m_port);
        in6->sin6_scope_id = interface_index;
        if (m_socket_if.inet_pton(AF_INET6, text.c_str(), &in6->sin6_addr) != 1) {
            OZ_DM_LOG_INFO("Server::bind_socket::inet_pton fails for ipv6");
            return false;
        }
        length = sizeof(sockaddr_in6);
    } else {
        auto* in = reinterpret_cast<sockaddr_in*>(&address);
        in->sin_family = AF_INET;
        in->sin_port = htons(m_port);
        if (index == 1) {
            // The multicast group and the broadcast addresses; unicast to
            // the entity's address goes to the first server, bound to it.
            in->sin_addr.s_addr = htonl(INADDR_ANY);
        } else if (m_socket_if.inet_pton(AF_INET, text.c_str(), &in->sin_addr) != 1) {
            OZ_DM_LOG_INFO("Server::bind_socket::inet_pton fails for ipv4 address " + text);
            return false;
        }
        length = sizeof(sockaddr_in);
    }
    return m_socket_if.bind(m_server_socket, reinterpret_cast<const sockaddr*>(&address), length) != -1;
}

bool Server::start(std::uint32_t index)
{
    if (m_thread.joinable()) {
        return false;
    }
    const int fd = m_socket_if.socket(m_family, m_socket_type, 0);
    if (fd == -1) {
        OZ_DM_LOG_WARN("Server::start::socket, " + errno_text());
        return false;
    }
    m_server_socket = fd;
    auto fail = [&](const std::string& step) {
        OZ_DM_LOG_WARN(step + errno_text());
        m_socket_if.close(fd);
        m_server_socket = -1;
        return false;
    };
    if (!set_socket_options(index)) {
        return fail(index == 1 ? "Server::start::set_socket_options_udp_mcast, " : "Server::start::setsockopt, ");
    }
    if (!bind_socket(index)) {
        return fail(index == 1 ? "Server::start::bind_socket_udp_mcast, " : "Server::start::bind, ");
    }
    if (m_socket_type == SOCK_STREAM && m_socket_if.listen(fd, listen_backlog) == -1) {
        return fail("Server::start::listen, ");
    }
    m_stop_requested = false;
    m_running = true;
    try {
        m_thread = std::thread([this] { run(); });
    } catch (const std::system_error& error) {
        // No thread will close the socket: it goes here, as on every other
        // failed step.
        m_running = false;
        errno = error.code().value();
        return fail("Server::start::thread, ");
    }
    return true;
}

bool Server::stop()
{
    if (m_server_socket == -1 || !m_thread.joinable() || m_stop_requested) {
        return false;
    }
    m_stop_requested = true;
    wake();
    return true;
}

void Server::shutdown()
{
    stop();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void Server::run()
{
    struct Client_state {
        int socket;
        std::uint16_t connection_id;
        bool sending;
        std::chrono::steady_clock::time_point accepted;
    };
    std::vector<pollfd> fds;
    std::vector<int> to_close;
    std::vector<Client_state> clients;
    while (!m_stop_requested) {
        // Before the clients are looked at: a message taken now changes its
        // client's state, and one refused closes it.
        offer_held_messages();
        fds.clear();
        to_close.clear();
        clients.clear();
        fds.push_back({m_wake_fd, POLLIN, 0});
        fds.push_back({m_server_socket, POLLIN, 0});
        const auto now = std::chrono::steady_clock::now();
        {
            std::lock_guard lock(m_outbox_mutex);
            for (const auto& [socket, outbox] : m_outboxes) {
                const bool idle_too_long = m_socket_type == SOCK_STREAM && outbox.connection_id == no_connection_id &&
                    now - outbox.accepted >= initial_inactivity_time;
                if (outbox.close_requested || idle_too_long) {
                    to_close.push_back(socket);
                } else {
                    clients.push_back({socket, outbox.connection_id, outbox.bytes > 0, outbox.accepted});
                }
            }
        }
        if (!to_close.empty()) {
            for (const int socket : to_close) {
                // What is already queued (the NACK that closes the
                // connection) goes out first, as far as the socket takes it.
                {
                    std::lock_guard lock(m_outbox_mutex);
                    if (const auto it = m_outboxes.find(socket); it != m_outboxes.end()) {
                        flush(socket, it->second);
                    }
                }
                close_client(socket, false);
            }
            continue;
        }
        int timeout = m_held_first_messages.empty() ? -1 : paused_poll_ms;
        for (const auto& client : clients) {
            const bool reading = client.connection_id == no_connection_id
                ? !m_held_first_messages.contains(client.socket)
                : m_receiver.accepts_more(client.connection_id);
            if (!reading) {
                timeout = timeout == -1 ? paused_poll_ms : std::min(timeout, paused_poll_ms);
            }
            if (client.connection_id == no_connection_id) {
                // Wake up when this client's initial inactivity time ends.
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(client.accepted + initial_inactivity_time - now);
                const int wait = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 1));
                timeout = timeout == -1 ? wait : std::min(timeout, wait);
            }
            fds.push_back(
                {client.socket, static_cast<short>((reading ? POLLIN : 0) | (client.sending ? POLLOUT : 0)), 0});
        }
        m_closed_this_turn.clear();
        const int ready = m_socket_if.poll(fds.data(), fds.size(), timeout);
        if (m_stop_requested) {
            break;
        }
        if (ready == -1) {
            if (errno != EINTR) {
                OZ_DM_LOG_WARN("Server::run::poll, error=" + errno_text());
            }
            continue;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] const auto n = ::read(m_wake_fd, &count, sizeof(count));
        }
        if ((fds[1].revents & POLLIN) != 0) {
            if (m_socket_type == SOCK_STREAM) {
                accept_client();
            } else {
                receive_datagrams();
            }
        }
        for (std::size_t i = 2; i < fds.size(); ++i) {
            const int socket = fds[i].fd;
            if (m_closed_this_turn.contains(socket)) {
                continue; // closed by the accept, its number maybe reused
            }
            bool keep = true;
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                // A held client's next bytes stay in its socket behind the
                // first message.
                keep = m_held_first_messages.contains(socket) ? (fds[i].revents & (POLLHUP | POLLERR)) == 0
                                                              : receive_from_client(socket);
            }
            if (keep && (fds[i].revents & POLLOUT) != 0) {
                std::lock_guard lock(m_outbox_mutex);
                const auto it = m_outboxes.find(socket);
                keep = it == m_outboxes.end() || flush(socket, it->second);
            }
            if (!keep) {
                close_client(socket, true);
            }
        }
    }
    // The thread owns every socket it served: close them here, once.
    for (const auto& [connection_id, socket] : m_clients->get_client_handles()) {
        close_client(socket, false);
    }
    m_clients->remove_all_clients();
    if (m_socket_if.close(m_server_socket) == -1) {
        OZ_DM_LOG_WARN("Server::run, close failed: " + errno_text());
    }
    m_server_socket = -1;
    m_running = false;
}

void Server::accept_client()
{
    for (int turn = 0; turn < accepts_per_turn; ++turn) {
        sockaddr_storage address{};
        socklen_t length = sizeof(address);
        const int socket = m_socket_if.accept(m_server_socket, reinterpret_cast<sockaddr*>(&address), &length);
        if (socket == -1) {
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                OZ_DM_LOG_WARN("Server::handle_client_connections::accept, " + errno_text());
            }
            return;
        }
        const Client_entry entry(address, 0, socket, no_connection_id);
        // A place whose client went is freed once this thread reads its
        // close; a client that closes and reconnects at once comes before
        // that: its holders are asked now, before it is refused for them.
        bool table_full = m_clients->size() >= m_max_clients;
        if (table_full && close_gone([](int) { return true; }) > 0) {
            table_full = m_clients->size() >= m_max_clients;
        }
        std::optional<oz::plk::peers::Tcp_peer> local;
        if (!table_full) {
            local = m_tcp_peers.of(socket);
        }
        std::optional<oz::plk::peers::Place> place;
        if (local) {
            const oz::plk::peers::Peer& owner = local->peer;
            if (local->lookup == oz::plk::peers::Lookup::gave_up &&
                m_local_places.first_failure(owner, unnamed_local_peer)) {
                // Once per user: its processes that hold more descriptors
                // than a lookup reads share its process 0 meanwhile.
                OZ_DM_LOG_WARN("Server::handle_client_connections: the process of a local peer of uid " +
                               std::to_string(owner.uid) + " was not named within " +
                               std::to_string(oz::plk::peers::Tcp_peers::links_per_lookup) +
                               " descriptor links; counted as its user's process 0");
            }
            auto admission = m_local_places.take(owner);
            if (!admission && close_gone([&](int held) { return holds_share(held, admission.refusal, owner); }) > 0) {
                admission = m_local_places.take(owner);
            }
            if (!admission) {
                // Once per process for its share, once per user for the
                // user's or the table's: a reconnecting peer is refused
                // thousands of times a second.
                if (admission.first) {
                    OZ_DM_LOG_WARN("Server::handle_client_connections: Too many connections of local peer " +
                                   owner.text() + ": " +
                                   oz::plk::peers::describe(admission.refusal, owner, m_local_places.limits()));
                }
                m_socket_if.close(socket);
                m_tcp_peers.forget(local->inode);
                continue;
            }
            if (admission.evict) {
                if (admission.evicted_first) {
                    OZ_DM_LOG_WARN("Server::handle_client_connections: closing the longest-idle connection of local "
                                   "peer " +
                                   admission.evicted->text() + " for one of " + owner.text() + ": " +
                                   oz::plk::peers::describe_hand_over(admission, owner, m_local_places.limits()));
                }
                admission.evict();
            }
            place = std::move(admission.place);
        } else if (table_full || address_full(entry)) {
            if (const std::string peer = entry.address_text(); m_refused_places.first(peer)) {
                OZ_DM_LOG_WARN(std::string("Server::handle_client_connections: Too many connections") +
                               (table_full ? "" : " from " + peer));
            }
            m_socket_if.close(socket);
            continue;
        }
        // Acknowledgement and response leave as two small writes; without
        // this the second waits for the tester's delayed ACK (40 ms).
        const int on = 1;
        m_socket_if.setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        if (!m_clients->add_client(entry)) {
            if (m_socket_if.close(socket) == -1) {
                OZ_DM_LOG_WARN("Server::handle_client_connections, close failed: " + errno_text());
            }
            if (local) {
                m_tcp_peers.forget(local->inode);
            }
            continue;
        }
        const std::uint64_t serial = ++m_last_serial;
        {
            std::lock_guard lock(m_outbox_mutex);
            Outbox outbox;
            outbox.serial = serial;
            m_outboxes[socket] = std::move(outbox);
        }
        if (place) {
            place->on_evict([this, socket, serial] { close_handed_over(socket, serial); });
            // Asked by a newcomer's take at a full share, on this thread,
            // which alone closes client sockets: the number is still this
            // client's. A client that went gives its room before a live one
            // is handed over; it is read to its end and closed as any other.
            place->set_probe([this, socket] {
                pollfd asked{socket, static_cast<short>(POLLRDHUP), 0};
                return m_socket_if.poll(&asked, 1, 0) == 1 && (asked.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
            });
            m_places.insert_or_assign(socket, Local_place{std::move(*place), local->inode});
        }
        m_readers[socket] = Reader{};
        OZ_DM_LOG_INFO("Server::handle_client_connections: TCP connection from " + entry.address_text() + " and port " +
                       std::to_string(entry.port) + (local ? " (local peer " + local->peer.text() + ")" : ""));
    }
}

bool Server::address_full(const Client_entry& entry)
{
    const auto full = [&] {
        return m_clients->count_of_address(entry) - local_clients_of(entry) >= max_clients_per_address;
    };
    if (!full()) {
        return false;
    }
    const auto of_address = [&](int held) {
        const auto client = m_clients->get_client_by_socket(held);
        return client && !m_places.contains(held) && client->is_ipv4 == entry.is_ipv4 &&
            (entry.is_ipv4 ? client->ipv4_address == entry.ipv4_address : client->ipv6_address == entry.ipv6_address);
    };
    return close_gone(of_address) == 0 || full();
}

bool Server::holds_share(int socket, oz::plk::peers::Refusal refusal, const oz::plk::peers::Peer& newcomer) const
{
    const auto place = m_places.find(socket);
    if (place == m_places.end() || !place->second.place || place->second.place.evicted()) {
        return false;
    }
    const oz::plk::peers::Peer& holder = place->second.place.peer();
    switch (refusal) {
    case oz::plk::peers::Refusal::process_full:
        return holder == newcomer;
    case oz::plk::peers::Refusal::user_full:
        return holder.uid == newcomer.uid;
    case oz::plk::peers::Refusal::all_full:
        return true;
    case oz::plk::peers::Refusal::none:
        break;
    }
    return false;
}

std::size_t Server::close_gone(const std::function<bool(int)>& candidate)
{
    std::vector<pollfd> asked;
    std::vector<std::uint16_t> connection_ids;
    {
        std::lock_guard lock(m_outbox_mutex);
        for (const auto& [socket, outbox] : m_outboxes) {
            if (!outbox.close_requested && !m_closed_this_turn.contains(socket) && candidate(socket)) {
                asked.push_back({socket, static_cast<short>(POLLIN | POLLRDHUP), 0});
                connection_ids.push_back(outbox.connection_id);
            }
        }
    }
    // Without waiting: only what the kernel knows already.
    if (asked.empty() || m_socket_if.poll(asked.data(), asked.size(), 0) <= 0) {
        return 0;
    }
    std::size_t closed = 0;
    for (std::size_t i = 0; i < asked.size(); ++i) {
        const pollfd& client = asked[i];
        if ((client.revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0) {
            continue;
        }
        // What it sent before it went is served as this turn would have,
        // where its messages are being taken now.
        const std::uint16_t id = connection_ids[i];
        const bool reading =
            id == no_connection_id ? !m_held_first_messages.contains(client.fd) : m_receiver.accepts_more(id);
        if (reading && (client.revents & POLLIN) != 0) {
            (void)receive_from_client(client.fd);
        }
        close_client(client.fd, true);
        // This turn's list still names its number, which the next accept
        // may hand to a newcomer.
        m_closed_this_turn.insert(client.fd);
        ++closed;
    }
    return closed;
}

std::size_t Server::local_clients_of(const Client_entry& entry)
{
    std::size_t count = 0;
    for (const auto& [socket, place] : m_places) {
        const auto local = m_clients->get_client_by_socket(socket);
        if (local && local->is_ipv4 == entry.is_ipv4 &&
            (entry.is_ipv4 ? local->ipv4_address == entry.ipv4_address : local->ipv6_address == entry.ipv6_address)) {
            ++count;
        }
    }
    return count;
}

void Server::close_handed_over(int socket, std::uint64_t serial)
{
    std::lock_guard lock(m_outbox_mutex);
    if (const auto it = m_outboxes.find(socket); it != m_outboxes.end() && it->second.serial == serial) {
        it->second.close_requested = true;
    }
}

void Server::receive_datagrams()
{
    for (;;) {
        std::array<std::uint8_t, datagram_limit> buffer{};
        sockaddr_storage address{};
        socklen_t length = sizeof(address);
        const ssize_t n = m_socket_if.recvfrom(m_server_socket, buffer.data(), buffer.size(), MSG_TRUNC,
                                               reinterpret_cast<sockaddr*>(&address), &length);
        if (n <= 0) {
            return;
        }
        const Client_entry sender(address, 1, m_server_socket, 0);
        // Our own broadcasts come back to us; a tester on this machine
        // sends from another port and is served.
        if (sender.is_ipv4 && sender.port == m_port &&
            std::find(m_local_addresses.begin(), m_local_addresses.end(), sender.ipv4_address) !=
                m_local_addresses.end()) {
            continue;
        }
        const std::size_t size = std::min<std::size_t>(static_cast<std::size_t>(n), buffer.size());
        OZ_DM_LOG_INFO("Server::handle_client_connections: UDP connection from " + sender.address_text() +
                       " and port " + std::to_string(sender.port));
        m_receiver.receive_indication_udp(sender, std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + size));
    }
}

bool Server::receive_from_client(int socket)
{
    auto reader_it = m_readers.find(socket);
    if (reader_it == m_readers.end()) {
        return false;
    }
    std::size_t this_turn = 0;
    std::array<std::uint8_t, read_chunk> chunk{};
    while (this_turn < read_slice) {
        Reader& reader = reader_it->second;
        const bool in_header = reader.read < core::header_length;
        const std::uint64_t wanted = in_header ? core::header_length - reader.read
                                               : std::min<std::uint64_t>(reader.total - reader.read, chunk.size());
        const ssize_t n = m_socket_if.recv(socket, chunk.data(), static_cast<std::size_t>(wanted), 0);
        if (n == 0) {
            OZ_DM_LOG_INFO("Server::receive_message(), recv=0");
            return false;
        }
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                return true;
            }
            if (errno == EINTR) {
                continue;
            }
            if (ended_by_peer(errno)) {
                OZ_DM_LOG_DEBUG("Server::receive_message(), recv=-1, error=" + errno_text());
            } else {
                OZ_DM_LOG_ERROR("Server::receive_message(), recv=-1, error=" + errno_text());
            }
            return false;
        }
        this_turn += static_cast<std::size_t>(n);
        const std::uint32_t limit = m_receiver.get_max_payload_length();
        // Of a payload above the limit only limit + 1 bytes are kept: enough
        // for the protocol core to refuse it as too large.
        const std::uint64_t keep = core::header_length + std::uint64_t{limit} + 1;
        if (reader.message.size() < keep) {
            const auto take = static_cast<std::size_t>(
                std::min<std::uint64_t>(static_cast<std::uint64_t>(n), keep - reader.message.size()));
            reader.message.insert(reader.message.end(), chunk.begin(),
                                  chunk.begin() + static_cast<std::ptrdiff_t>(take));
        }
        reader.read += static_cast<std::uint64_t>(n);
        if (in_header && reader.read == core::header_length) {
            const std::uint8_t* h = reader.message.data();
            if (h[0] != static_cast<std::uint8_t>(h[1] ^ 0xFF)) {
                // The core refuses the message and closes: once a minute
                // per address, however fast its peer reconnects.
                if (const auto entry = m_clients->get_client_by_socket(socket);
                    entry && m_bad_headers.first(entry->address_text())) {
                    OZ_DM_LOG_WARN("Server::receive_message(), byte 0 is not the inverse of byte 1, from " +
                                   entry->address_text());
                }
            }
            const std::uint32_t payload = core::read_u32(h + 4);
            reader.total = core::header_length + std::uint64_t{payload};
            reader.message.reserve(static_cast<std::size_t>(std::min(reader.total, keep)));
        }
        if (reader.read >= core::header_length && reader.read == reader.total) {
            std::vector<std::uint8_t> message = std::move(reader.message);
            if (reader.total > keep) {
                if (const auto entry = m_clients->get_client_by_socket(socket);
                    entry && m_long_messages.first(entry->address_text())) {
                    OZ_DM_LOG_WARN("Server::continue_receiving_message, expected length " +
                                   std::to_string(reader.total) + " handed on " + std::to_string(message.size()) +
                                   ", from " + entry->address_text());
                }
                core::write_u32(message.data() + 4, static_cast<std::uint32_t>(message.size() - core::header_length));
            }
            reader = Reader{};
            bool paused = false;
            if (!deliver(socket, std::move(message), paused)) {
                return false;
            }
            if (paused) {
                return true;
            }
            reader_it = m_readers.find(socket);
            if (reader_it == m_readers.end()) {
                return true; // closed meanwhile through close_socket
            }
        }
    }
    return true;
}

bool Server::deliver(int socket, std::vector<std::uint8_t> message, bool& paused)
{
    const auto entry = m_clients->get_client_by_socket(socket);
    if (!entry) {
        OZ_DM_LOG_WARN("Server::send_indication_to_receiver: no client for socket " + std::to_string(socket));
        return true;
    }
    const auto place = m_places.find(socket);
    if (place != m_places.end()) {
        if (place->second.place.evicted()) {
            // Handed to a newcomer and closed on this turn: what it sends
            // meanwhile binds no core connection.
            return false;
        }
        place->second.place.touch();
    }
    if (!entry->is_new) {
        m_receiver.receive_indication_tcp(entry->connection_id, false, message);
        paused = !m_receiver.accepts_more(entry->connection_id);
        return true;
    }
    const std::uint16_t source = message.size() >= 10 ? core::read_u16(message.data() + 8) : 0;
    const bool routing_activation =
        message.size() >= 4 && core::read_u16(message.data() + 2) == core::payload_type::routing_activation_request;
    const Connection_grant grant = m_receiver.get_connection_id(source, routing_activation);
    if (grant.wait) {
        // Nothing more is read from the client until its message is taken.
        m_held_first_messages[socket] = std::move(message);
        paused = true;
        return true;
    }
    const std::uint16_t id = grant.id;
    if (id == m_receiver.get_invalid_connection_id()) {
        if (const std::string peer = entry->address_text(); m_refused_connections.first(peer)) {
            OZ_DM_LOG_WARN("Server::send_indication_to_receiver: no connection free for " + peer + " and port " +
                           std::to_string(entry->port));
        }
        return false;
    }
    m_clients->set_connection_id(socket, id);
    m_clients->clear_new_flag(socket);
    if (place != m_places.end()) {
        // A client the core serves is never handed over to a newcomer.
        place->second.place.set_in_use(true);
    }
    {
        std::lock_guard lock(m_outbox_mutex);
        m_outboxes[socket].connection_id = id;
    }
    m_receiver.receive_indication_tcp(id, true, message);
    paused = !m_receiver.accepts_more(id);
    return true;
}

void Server::offer_held_messages()
{
    // Taken out first: a message that must wait again is held anew.
    std::map<int, std::vector<std::uint8_t>> held;
    held.swap(m_held_first_messages);
    for (auto& [socket, message] : held) {
        bool paused = false;
        if (!deliver(socket, std::move(message), paused)) {
            close_client(socket, true);
        }
    }
}

bool Server::flush(int socket, Outbox& outbox)
{
    while (!outbox.messages.empty()) {
        const auto& front = outbox.messages.front();
        const ssize_t n =
            m_socket_if.send(socket, front.data() + outbox.offset, front.size() - outbox.offset, send_flags);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                return true;
            }
            if (ended_by_peer(errno)) {
                OZ_DM_LOG_DEBUG("Server::response, send failed: " + errno_text());
            } else {
                OZ_DM_LOG_WARN("Server::response, send failed: " + errno_text());
            }
            return false;
        }
        outbox.offset += static_cast<std::size_t>(n);
        outbox.bytes -= static_cast<std::size_t>(n);
        if (outbox.offset == front.size()) {
            outbox.messages.pop_front();
            outbox.offset = 0;
        }
    }
    return true;
}

void Server::close_client(int socket, bool report)
{
    const auto entry = m_clients->get_client_by_socket(socket);
    {
        // Senders find a client's descriptor only through its outbox, and
        // send under the send lock: the outbox goes before the descriptor is
        // closed, in one step and after any send in progress, so that no send
        // reaches a closed number, which the next accept (or any open in the
        // process) may hand to another peer.
        std::lock_guard send_lock(m_send_mutex);
        std::lock_guard lock(m_outbox_mutex);
        m_outboxes.erase(socket);
        m_clients->remove_client_by_socket(socket);
        if (m_socket_if.shutdown(socket, SHUT_RDWR) == -1 && errno != ENOTCONN) {
            OZ_DM_LOG_WARN("Server::shutdown_client_socket, shutdown failed: " + errno_text());
        }
        if (m_socket_if.close(socket) == -1) {
            OZ_DM_LOG_WARN("Server::shutdown_client_socket, close failed: " + errno_text());
        }
    }
    m_readers.erase(socket);
    m_held_first_messages.erase(socket);
    if (const auto place = m_places.find(socket); place != m_places.end()) {
        m_tcp_peers.forget(place->second.inode);
        m_places.erase(place);
    }
    if (report && entry && entry->id_assigned && entry->connection_id != m_receiver.get_invalid_connection_id()) {
        m_receiver.connection_closed(entry->connection_id);
    }
}

// A client that is being closed keeps its id until the server thread has
// closed it, and the id may meanwhile be given to a new client: only the
// client not marked for closing answers to it.
std::map<int, Server::Outbox>::iterator Server::live_client(std::uint16_t connection_id)
{
    return std::find_if(m_outboxes.begin(), m_outboxes.end(), [&](const auto& item) {
        return item.second.connection_id == connection_id && !item.second.close_requested;
    });
}

bool Server::response(std::uint16_t connection_id, const std::vector<std::uint8_t>& message)
{
    // Held over the send instead of the outbox lock: the server thread goes
    // on polling and reading, and the addresses stay readable, while the
    // socket takes the bytes; a close still waits for the send to end.
    std::lock_guard send_lock(m_send_mutex);
    int socket = -1;
    {
        std::lock_guard lock(m_outbox_mutex);
        const auto it = live_client(connection_id);
        if (it == m_outboxes.end()) {
            // A tester that went before its answer is an everyday event:
            // under churn a warning each would flood the log.
            OZ_DM_LOG_DEBUG("Server::response: no client with connection id " + std::to_string(connection_id));
            return false;
        }
        Outbox& outbox = it->second;
        if (outbox.bytes + message.size() > max_outbox_bytes) {
            OZ_DM_LOG_WARN("Server::response: the tester with connection id " + std::to_string(connection_id) +
                           " does not read; response dropped");
            return false;
        }
        if (outbox.bytes > 0) {
            // Behind what waits already.
            outbox.messages.push_back(message);
            outbox.bytes += message.size();
            wake();
            return true;
        }
        socket = it->first;
    }
    // Only senders add to an outbox and they take turns under the send
    // lock: the outbox is still empty, so these bytes go first.
    const ssize_t n = m_socket_if.send(socket, message.data(), message.size(), send_flags);
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        if (ended_by_peer(errno)) {
            OZ_DM_LOG_DEBUG("Server::response, send failed: " + errno_text());
        } else {
            OZ_DM_LOG_WARN("Server::response, send failed: " + errno_text());
        }
        return false;
    }
    const std::size_t sent = n > 0 ? static_cast<std::size_t>(n) : 0;
    if (sent < message.size()) {
        std::lock_guard lock(m_outbox_mutex);
        const auto it = m_outboxes.find(socket);
        if (it == m_outboxes.end()) {
            return false;
        }
        Outbox& outbox = it->second;
        outbox.messages.push_back(message);
        if (outbox.messages.size() == 1) {
            outbox.offset = sent;
        } else {
            outbox.messages.back().erase(outbox.messages.back().begin(),
                                         outbox.messages.back().begin() + static_cast<std::ptrdiff_t>(sent));
        }
        outbox.bytes += message.size() - sent;
        wake();
    }
    return true;
}

bool Server::response(const Client_entry& destination, const std::vector<std::uint8_t>& message)
{
    const int socket = m_server_socket;
    if (socket == -1) {
        return false;
    }
    const sockaddr_storage address = destination.to_sockaddr();
    const ssize_t n = m_socket_if.sendto(socket, message.data(), message.size(), send_flags,
                                         reinterpret_cast<const sockaddr*>(&address), destination.sockaddr_length());
    if (n < 0) {
        // A socket whose buffer a flood of requests filled drops the answer
        // as the network would: a debug line, or the flood fills the log.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) {
            OZ_DM_LOG_DEBUG("Server::response, sendto failed: " + errno_text());
        } else {
            OZ_DM_LOG_WARN("Server::response, sendto failed: " + errno_text());
        }
        return false;
    }
    return true;
}

bool Server::close_socket(std::uint16_t connection_id)
{
    {
        std::lock_guard lock(m_outbox_mutex);
        const auto it = live_client(connection_id);
        if (it == m_outboxes.end()) {
            return false;
        }
        it->second.close_requested = true;
    }
    wake();
    return true;
}

std::string Server::get_client_ip_address_port(std::uint16_t connection_id, std::uint16_t& port)
{
    // Under the lock, so that the number still names this client and not
    // one accepted after it was closed.
    std::lock_guard lock(m_outbox_mutex);
    const auto it = live_client(connection_id);
    if (it == m_outboxes.end()) {
        return "";
    }
    const auto entry = m_clients->get_client_by_socket(it->first);
    if (!entry) {
        return "";
    }
    port = entry->port;
    return entry->address_text();
}

} // namespace oz::dm::doip::network
