#pragma once

// One socket of the DoIP transport and the thread that serves it: a TCP
// server accepts testers (up to max_clients; of another host's,
// max_clients_per_address from one address; of this host's, which all come
// from its own addresses, a share per process, per user and in all, told
// apart by their socket's owner) and reads whole DoIP messages from them; a
// UDP server reads datagrams, on its unicast address or, as the second
// server of a network, on the DoIP multicast group.
//
// Every socket is non-blocking and waited on with poll, together with a
// wake-up descriptor, so that a slow or silent tester never holds up the
// others and stop() always reaches the thread. Responses from other threads
// are sent at once where the socket takes them; the rest waits in the
// client's outbox (bounded) and leaves when the socket is writable. Client
// sockets are closed only by the server thread, each exactly once: other
// threads mark a client to close and wake the thread. A send holds the send
// lock (not the outbox lock, so the server thread goes on meanwhile), the
// close takes it too, and a client's outbox goes with its close, so a
// response for a closed client fails instead of reaching a reused number.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "network/client_manager.h"
#include "network/interface_entry.h"
#include "network/network_receiver_if.h"
#include "network/refusal_log.h"
#include "network/socket_if.h"
#include "oz/plk/peers/peer_table.h"
#include "oz/plk/peers/tcp_peer.h"

namespace oz::dm::doip::network {

inline constexpr std::uint8_t server_kind_tcp = 0;
inline constexpr std::uint8_t server_kind_udp = 1;
// What may wait unsent for one tester before further responses fail.
inline constexpr std::size_t max_outbox_bytes = 4 * 1024 * 1024;
// A TCP client that has not completed one message this long after it
// connected is closed: an idle socket must not hold a slot of the table.
inline constexpr std::chrono::milliseconds initial_inactivity_time{2000};
// The share of the table one peer address may hold: as many connections as
// the protocol core serves at once, more than one address can ever use. The
// rest stays free for other testers however fast one address reconnects.
inline constexpr std::size_t max_clients_per_address = 16;
// Clients of this host all come from its own addresses (every one on
// loopback from 127.0.0.1): the address would give one process every local
// place. The kernel names each one's process and user instead, and the one
// accounting of local servers counts them: a process as many as an address
// (a tester program may serve every connection of the core), a user twice
// that, so that a process holding all it may leaves its user's next one
// room, and all of them together four users' shares, leaving the rest of
// the table to other hosts' testers. Where a share is full, a newcomer of
// this host takes the longest-idle place without a core connection of the
// process (or user) holding the most, if that holds at least two more.
inline constexpr std::size_t max_clients_per_local_process = max_clients_per_address;
inline constexpr std::size_t max_local_clients = 128;
// Clients accepted in one turn of the server thread at most: naming a local
// client's process may read every process's descriptors, and the clients
// served already get their turn in between. Those whose places they took
// are closed at the start of the next turn.
inline constexpr int accepts_per_turn = 16;
// The kind of `Peer_table::first_failure` for a local client whose process
// the lookup gave up naming.
inline constexpr unsigned unnamed_local_peer = 1;

class Server {
public:
    Server(std::uint8_t kind, bool ipv6, std::uint16_t port, std::uint32_t max_clients, Network_receiver_if& receiver,
           Socket_if& socket_if, const Interface_entry& interface_entry, std::unique_ptr<Client_manager_if> clients);
    // Stops and joins the thread when that has not happened yet.
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Index 1 is the multicast server.
    bool start(std::uint32_t index);
    // False when the server has no socket (never started, or stopped).
    bool stop();
    void shutdown();
    bool is_running() const { return m_running; }
    void set_local_addresses(const std::vector<std::uint32_t>& addresses) { m_local_addresses = addresses; }

    bool response(std::uint16_t connection_id, const std::vector<std::uint8_t>& message);
    // A UDP answer to `destination`, from this server's socket.
    bool response(const Client_entry& destination, const std::vector<std::uint8_t>& message);
    bool close_socket(std::uint16_t connection_id);
    std::string get_client_ip_address_port(std::uint16_t connection_id, std::uint16_t& port);

private:
    struct Reader {
        std::vector<std::uint8_t> message;
        std::uint64_t total = 0; // header and announced payload
        std::uint64_t read = 0;
    };
    struct Outbox {
        std::uint16_t connection_id = no_connection_id;
        std::deque<std::vector<std::uint8_t>> messages;
        std::size_t offset = 0;
        std::size_t bytes = 0;
        bool close_requested = false;
        std::chrono::steady_clock::time_point accepted = std::chrono::steady_clock::now();
        // Tells this client from a later one on the same descriptor number.
        std::uint64_t serial = 0;
    };

    bool set_socket_options(std::uint32_t index);
    bool bind_socket(std::uint32_t index);
    void run();
    void accept_client();
    void receive_datagrams();
    // False when the client is to be closed.
    bool receive_from_client(int socket);
    // False when the client is to be closed; `paused` when the receiver
    // takes nothing more from it for now.
    bool deliver(int socket, std::vector<std::uint8_t> message, bool& paused);
    // The first messages held back because their tester's connection was
    // still lent (Connection_grant::wait), offered again.
    void offer_held_messages();
    bool flush(int socket, Outbox& outbox);
    void close_client(int socket, bool report);
    // The clients of `entry`'s address counted by their owners instead: a
    // client of this host whose owner is not named (it closed its end
    // already, or the kernel cannot be asked) counts by its address among
    // the others alone.
    std::size_t local_clients_of(const Client_entry& entry);
    // Whether another host's address holds its share, once those of its
    // clients that went are closed.
    bool address_full(const Client_entry& entry);
    // Whether the client on `socket` holds a place of the share that
    // `refusal` found full for `newcomer`.
    bool holds_share(int socket, oz::plk::peers::Refusal refusal, const oz::plk::peers::Peer& newcomer) const;
    // Closes the clients that `candidate` names and whose peers went
    // (a close or a reset the kernel has, not read yet), serving first what
    // they sent before; how many it closed.
    std::size_t close_gone(const std::function<bool(int)>& candidate);
    // A local client's place taken over by a newcomer: closed on the next
    // turn, unless it went already.
    void close_handed_over(int socket, std::uint64_t serial);
    void wake();
    // Under m_outbox_mutex.
    std::map<int, Outbox>::iterator live_client(std::uint16_t connection_id);
    std::string errno_text() const;

    std::atomic<bool> m_stop_requested{false};
    std::uint32_t m_max_clients;
    std::uint16_t m_port;
    std::atomic<int> m_server_socket{-1};
    int m_family;
    int m_socket_type;
    std::vector<std::uint32_t> m_local_addresses;
    Socket_if& m_socket_if;
    Network_receiver_if& m_receiver;
    std::thread m_thread;
    std::unique_ptr<Client_manager_if> m_clients;
    const Interface_entry& m_interface_entry;
    std::atomic<bool> m_running{false};
    int m_wake_fd = -1;
    // Lock order: m_send_mutex, then m_outbox_mutex.
    std::mutex m_send_mutex; // a send to a client in progress, or its close
    std::mutex m_outbox_mutex;
    std::map<int, Outbox> m_outboxes;
    // Only the server thread touches the readers and the refusal logs.
    std::map<int, Reader> m_readers;
    // Until taken, such a client is not read from; its initial inactivity
    // time still ends the wait.
    std::map<int, std::vector<std::uint8_t>> m_held_first_messages;
    Refusal_log m_refused_places;
    Refusal_log m_refused_connections;
    // Malformed messages, told once a minute per address: the core closes
    // each such connection, and its peer may reconnect at once.
    Refusal_log m_bad_headers;
    Refusal_log m_long_messages;
    // Only the server thread touches these: the local clients' places (a
    // place goes with its client's close) and whose sockets they are.
    oz::plk::peers::Peer_table m_local_places{
        oz::plk::peers::quarter_shares(max_local_clients, max_clients_per_local_process)};
    struct Local_place {
        oz::plk::peers::Place place;
        std::uint64_t inode = 0; // the client's socket
    };
    std::map<int, Local_place> m_places;
    // Clients closed while accepting in this turn: the turn's list of
    // descriptors still names them.
    std::set<int> m_closed_this_turn;
    oz::plk::peers::Tcp_peers m_tcp_peers;
    std::uint64_t m_last_serial = 0;
};

} // namespace oz::dm::doip::network
