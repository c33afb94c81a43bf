#pragma once

// The core of healthd: owns the supervised applications, serves the health
// socket, follows the process states the execution manager reports, drives
// supervision and rules once per cycle, and carries out recovery actions.
//
// Threads: every cycle operation runs on the supervision thread. The
// connection thread only installs the execution manager. Recovery requests
// to the execution manager (which wait for its acknowledgement, and for a
// platform reset until the reboot command has ended) run on a recovery
// thread of their own, so that the supervision thread, and with it the
// watchdog heartbeat, never waits for them. The connection thread installs
// the execution manager object; the supervision thread drops it when its
// connection is lost, and the connection thread installs a new one. Each
// user takes a copy under the mutex and keeps it for its call, so the
// supervision thread (process-state events) and the recovery thread
// (requests) use its two independent connections without holding the lock
// across them, and a request in flight finishes on the object it started
// on. A request that the
// execution manager refuses or leaves unanswered is logged as failed and
// reported to the action list that made it, whose rule then tries again.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "actions.h"
#include "application.h"
#include "ara/phm/ipc/message.h"
#include "ara/phm/ipc/socket_handler.h"
#include "builders.h"
#include "callback_server.h"
#include "execution_manager.h"
#include "oz/plk/peers/peer_table.h"
#include "peers.h"

namespace ara::phm {

struct Message_wrapper {
    Message_wrapper(int descriptor_, std::shared_ptr<ipc::Message> message_)
        : descriptor(descriptor_), message(std::move(message_))
    {}
    int descriptor;
    std::shared_ptr<ipc::Message> message;
};
using Message_queue = std::deque<std::shared_ptr<Message_wrapper>>;

using Application_builder = std::function<std::unique_ptr<health_monitoring::Application>(
    const nlohmann::json&, health_monitoring::Find_application)>;

class Health_manager_interface {
public:
    virtual ~Health_manager_interface() = default;
    virtual void run_cycle(const std::vector<std::function<void()>>& tasks) = 0;
    virtual void receive_messages(std::vector<int>& sockets, Message_queue& received) = 0;
    virtual void accept_connections(std::vector<int>& sockets) = 0;
    virtual void handle_messages(Message_queue& received, Message_queue& replies) = 0;
    virtual void send_replies(Message_queue& replies) = 0;
    virtual void evaluate_applications() = 0;
    virtual void update_instance_state() = 0;
    virtual void set_execution_manager(std::unique_ptr<exec::Execution_manager_interface> manager) = 0;
    virtual bool has_execution_manager() = 0;
};

// What the clients of the health socket may hold, and for how long. A
// client of libhealthcli that was closed connects again at its next call.
struct Client_limits {
    // Places one peer (a process) may hold of the maximum_clients in all: a
    // Phm_client is one connection, an application has a few.
    std::size_t per_peer = 16;
    // What all processes of one user hold together: a quarter.
    std::size_t per_user = 32;
    // From the accept to the first whole frame: bytes that trickle in do
    // not extend it.
    std::chrono::milliseconds opening{5000};
    // Without a whole frame, once the first has come.
    std::chrono::milliseconds idle{60000};
};

// Who may talk to healthd on its sockets: root, healthd's own user, and
// members of the socket group.
struct Peer_policy {
    gid_t group = static_cast<gid_t>(-1);
    bool allowed(int descriptor) const;
};

class Health_manager final : public Health_manager_interface, public Action_control_interface {
public:
    // Reads every manifest of the directory; throws when one cannot be used.
    Health_manager(Directory_reader_interface& directory, std::unique_ptr<ipc::Socket_handler> socket_handler,
                   std::atomic<bool>& watchdog_reset, bool autostart, Application_builder builder,
                   Peer_policy peers = {});
    ~Health_manager() override;
    Health_manager(const Health_manager&) = delete;
    Health_manager& operator=(const Health_manager&) = delete;

    void run_cycle(const std::vector<std::function<void()>>& tasks) override;
    void receive_messages(std::vector<int>& sockets, Message_queue& received) override;
    void accept_connections(std::vector<int>& sockets) override;
    void handle_messages(Message_queue& received, Message_queue& replies) override;
    void send_replies(Message_queue& replies) override;
    void evaluate_applications() override;
    void update_instance_state() override;
    void set_execution_manager(std::unique_ptr<exec::Execution_manager_interface> manager) override;
    bool has_execution_manager() override;

    void set_watchdog_reset() override;
    void restart_instance(const std::string& instance_id) override;
    void stop_instance(const std::string& instance_id) override;
    void reset_platform() override;
    void callback(const std::string& name) override;

    void set_callback_server(std::shared_ptr<Phm_callback_server_interface> server);
    void set_client_limits(const Client_limits& limits);
    void add_application(const std::string& path);
    std::shared_ptr<health_monitoring::Application> find_application(const std::string& instance_id) const;
    const std::vector<std::shared_ptr<health_monitoring::Application>>& applications() const
    {
        return m_applications;
    }
    // Waits until every recovery request queued so far has been carried out
    // (for tests and orderly ends).
    void wait_recovery_idle();

    static constexpr int reset_platform_timeout_ms = 1000;
    static constexpr std::size_t maximum_clients = ipc::Socket_handler::maximum_connections;
    // What one cycle reads: frames per client, and messages in all. The rest
    // waits in the socket buffers, which hold back a client that writes
    // faster, so that no client keeps the cycle beyond its headroom and the
    // queue stays bounded.
    static constexpr std::size_t frames_per_client_per_cycle = 64;
    static constexpr std::size_t messages_per_cycle = 1024;
    // Connections one cycle accepts (twice the places): the rest waits in
    // the listener's backlog, so that processes that reconnect as fast as
    // they are refused cannot keep the cycle accepting.
    static constexpr std::size_t accepts_per_cycle = 2 * maximum_clients;

private:
    struct Recovery_request {
        enum class Kind : std::uint8_t { restart, stop, reset } kind;
        std::string instance_id;
        // The action lists that asked for it; told when it cannot be delivered.
        std::vector<std::shared_ptr<action::Delivery_report>> reports;
    };

    // An accepted client of the health socket.
    struct Client {
        std::optional<Peer> peer;
        std::chrono::steady_clock::time_point accepted;
        std::chrono::steady_clock::time_point last_frame;
        bool opened = false;
        // Its place among the peers' shares.
        oz::plk::peers::Place place;
    };

    // Admits a new client (its place, or why not), closing the client whose
    // place a full table hands over.
    std::optional<oz::plk::peers::Place> admit(int descriptor, const std::optional<Peer>& peer,
                                               std::vector<int>& sockets);
    void close_client(int descriptor, std::vector<int>& sockets);
    // Closes the clients past their opening or idle deadline.
    void close_late_clients(std::vector<int>& sockets);
    void log_client_failure(int descriptor, LogLevel level, int line, const std::string& text);

    // A copy: the connection may be dropped on another thread while one
    // request still uses it.
    std::shared_ptr<exec::Execution_manager_interface> execution_manager();
    // Forgets `lost` (not a newer connection), so the connection loop
    // connects and subscribes again.
    void drop_execution_manager(const std::shared_ptr<exec::Execution_manager_interface>& lost);
    void queue_recovery(Recovery_request request);
    void recovery_thread();

    Application_builder m_builder;
    std::vector<std::shared_ptr<health_monitoring::Application>> m_applications;
    std::unique_ptr<ipc::Socket_handler> m_socket_handler;
    std::shared_ptr<exec::Execution_manager_interface> m_execution_manager;
    std::atomic<bool>& m_watchdog_reset;
    bool m_autostart;
    std::shared_ptr<Phm_callback_server_interface> m_callback_server;
    std::mutex m_mutex;
    Peer_policy m_peers;
    // Where the next cycle starts reading, so that a full budget does not
    // always fall to the same clients.
    std::size_t m_first_reader = 0;
    // Supervision thread only: the accepted clients by descriptor, and the
    // peers whose failures were logged.
    Client_limits m_limits;
    // The health clients' shares, before the clients that hold places.
    oz::plk::peers::Peer_table m_places;
    std::map<int, Client> m_clients;
    // Clients whose places were handed over, to be closed.
    std::vector<int> m_evicted;
    Peer_log m_peer_log;

    std::mutex m_recovery_mutex;
    std::condition_variable m_recovery_changed;
    std::deque<Recovery_request> m_recovery_queue;
    bool m_recovery_busy = false;
    bool m_recovery_stop = false;
    std::thread m_recovery_thread;
};

} // namespace ara::phm
