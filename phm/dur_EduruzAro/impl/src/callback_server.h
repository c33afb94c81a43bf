#pragma once

// healthd's end of the callback socket: accepts applications and broadcasts
// callback names to them, each name followed by the byte 0x0C. It never
// reads from its clients.
//
// Everything runs on the supervision thread, which must not wait: accepting
// happens only in run_nonblocking(), and every send is made without waiting.
// A client that cannot take a whole name at once (it does not read, or it
// has gone) is dropped, so that it neither stalls the thread nor receives a
// torn name later; the clients after it still get the callback. A peer (a
// process, by SO_PEERCRED) and all processes of its user hold at most their
// shares of the places; a full table closes the oldest client of the user
// holding the most for a newcomer of a user holding fewer (clients never
// write, so the oldest is the longest idle).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ara/phm/ipc/asio_socket_handler.h"
#include "ara/phm/ipc/socket_wrapper.h"
#include "oz/plk/peers/peer_table.h"
#include "peers.h"

namespace ara::phm {

class Phm_callback_server_interface {
public:
    virtual ~Phm_callback_server_interface() = default;
    virtual bool has_clients() = 0;
    virtual bool send_callback(const std::string& name) = 0;
    virtual void stop() = 0;
    virtual void run_asynchronous() = 0;
    virtual std::size_t run_nonblocking() = 0;
};

class Phm_callback_server final : public Phm_callback_server_interface {
public:
    // Removes an old socket file, binds and listens. `group` >= 0 makes the
    // socket 0660 owned by that group. Connections are accepted through
    // `sockets` (none: the system's).
    explicit Phm_callback_server(std::string path, int group = -1,
                                 std::unique_ptr<ipc::Socket_wrapper_interface> sockets = nullptr);
    // Accepts through a server-mode asio socket handler (none: one of its
    // own on the daemon's socket path). The handler only accepts: each new
    // connection is taken over by this server, which sends without waiting
    // like the server above. Throws std::runtime_error "Asio_socket_handler
    // is not in server mode." for a client-mode handler.
    explicit Phm_callback_server(std::shared_ptr<ipc::Asio_socket_handler_interface> handler);
    ~Phm_callback_server() override;
    Phm_callback_server(const Phm_callback_server&) = delete;
    Phm_callback_server& operator=(const Phm_callback_server&) = delete;

    bool has_clients() override;
    // True when every connected client took the whole name.
    bool send_callback(const std::string& name) override;
    void stop() override;
    // The daemon drives the server from its cycle. Without a handler this
    // only accepts what is waiting, like run_nonblocking(); with one, the
    // handler accepts on its own thread and the connections are taken over
    // by the next has_clients(), send_callback() or run_nonblocking().
    void run_asynchronous() override;
    // Closes the clients that have gone, then accepts the connections that
    // are waiting, at most accepts_per_call of them; returns how many it
    // admitted.
    std::size_t run_nonblocking() override;

    const std::string& path() const { return m_path; }
    std::size_t clients() const { return m_clients.size(); }

    static constexpr char terminator = '\x0C';
    static constexpr std::size_t maximum_clients = 64;
    // What one peer (a process) may hold of them: an application has one
    // callback client.
    static constexpr std::size_t maximum_clients_per_peer = 8;
    // What all processes of one user hold together: a quarter.
    static constexpr std::size_t maximum_clients_per_user = maximum_clients / 4;
    static constexpr int listen_backlog = 128;
    // Connections one call accepts: twice what the backlog holds, so that
    // every connection waiting when the call began is taken (a client that
    // connected before it asked for a callback gets it), while processes
    // that connect again as fast as they are refused cannot keep the
    // supervision cycle accepting and the health socket unanswered. The
    // rest waits in the backlog for the next call.
    static constexpr std::size_t accepts_per_call = 2 * listen_backlog;
    static constexpr const char* default_path = "/var/run/adaptive/ara_PHM/safety.socket";

private:
    struct Client {
        int descriptor;
        std::optional<Peer> peer;
        oz::plk::peers::Place place;
    };

    std::size_t take_over_handler_connections();
    void add_client(int client, std::size_t& accepted);
    void reap_gone_clients();
    // Closes the clients whose places were handed over.
    void close_evicted();

    std::shared_ptr<ipc::Asio_socket_handler_interface> m_handler;
    std::unique_ptr<ipc::Socket_wrapper_interface> m_sockets;
    std::string m_path;
    int m_listener = -1;
    // The shares, before the clients that hold places in them.
    oz::plk::peers::Peer_table m_places{{.total = maximum_clients,
                                         .per_user = maximum_clients_per_user,
                                         .per_process = maximum_clients_per_peer}};
    std::vector<Client> m_clients;
    std::vector<int> m_evicted;
    // Refusals and drops are logged in full once per peer.
    Peer_log m_peer_log;
};

} // namespace ara::phm
