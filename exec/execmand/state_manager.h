#pragma once

// The central object of execmand: the function groups and application
// instances of the manifests, the five server sockets, the accepted
// connections, the poll set and the self-pipe. Processes are systemd units,
// started and stopped through systemctl; a command's end arrives as
// SIGCHLD, an application's own progress through its client connection.
// Everything runs on the main loop's thread.

#include <sys/types.h>

#include <array>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "ara/exec/io_wrapper.h"
#include "oz/plk/peers/peer_table.h"
#include "poll_util.h"
#include "self_pipe_listener.h"
#include "server_socket.h"
#include "state_manager_interface.h"

namespace ara::exec {

using oz::plk::peers::Peer;
using oz::plk::peers::Peer_table;

struct Timeouts {
    std::int32_t enter_ms;
    std::int32_t exit_ms;
};

// Time-outs outside this range are refused when a manifest is read: 0 or
// less would report every process at once and keep the loop from waiting.
inline constexpr std::int32_t max_manifest_timeout_ms = 3600000;

// More connections than this (or than the descriptor limit leaves room
// for) are accepted and closed at once, so that a flood of clients cannot
// starve the loop of descriptors. One user's processes hold at most a
// quarter of them.
inline constexpr std::size_t max_connections = 1000;
// What one peer (a process) may hold of them, and never more than its
// user's share: a client uses one connection per socket, the health
// manager two.
inline constexpr std::size_t max_connections_per_peer = 64;
// An application client that has not sent a whole first message this long
// after it was accepted is closed; bytes that trickle in do not extend it.
inline constexpr std::int64_t opening_deadline_ms = 5000;

// How long a command that is waited for (reboot, reset, power-off) may take:
// systemctl hands such a job to the service manager and returns. One that
// has not returned by then is left running, and the loop goes on.
inline constexpr int command_wait_ms = 5000;

class State_manager : public State_manager_interface {
public:
    explicit State_manager(std::unique_ptr<io::Io_wrapper_interface> io = nullptr);
    ~State_manager() override;
    State_manager(const State_manager&) = delete;
    State_manager& operator=(const State_manager&) = delete;

    void read_applications() override;
    void read_machine_manifest(const std::string& path) override;
    void setup_sockets() override;
    void setup_sigchld_handler() override;
    void remove_sigchld_handler() override;
    Function_group_state* find_function_group_state(const std::string& group, const std::string& state) override;
    Function_group* find_function_group(const std::string& name) override;
    Application_instance* find_application_instance(const std::string& process_name) override;
    Function_groups& get_function_groups() override { return function_groups; }
    Application_instances& get_application_instances() override { return application_instances; }
    void start_application(Application_instance& instance) override;
    bool restart_application(Application_instance& instance) override;
    void stop_application(Application_instance& instance) override;
    void kill_application(Application_instance& instance) override;
    void restart_platform() override;
    void reset_platform() override;
    void shutdown_platform() override;
    Application_instance* get_next_application_to_stop() override;
    Application_instance* get_next_application_to_start() override;
    void update_function_group_states() override;
    void log_registered_applications() override;
    void log_state_info() override;
    pid_t execute_command(const std::vector<std::string>& command) override;
    // The command's exit code (128 + the signal that ended it), or
    // still_running when it did not end within command_wait_ms or a stop
    // signal came first: the stop ends the process at once.
    int wait_for_pid(pid_t pid, int& status) override;
    unsigned wait_for_events(int timeout_ms) override;
    std::uint32_t handle_events() override;
    std::uint16_t send_process_state_notifications() override;
    std::uint16_t send_function_group_state_notifications() override;
    unsigned check_timeouts() override;
    int get_poll_timeout() override;
    std::pair<int, int> get_self_pipe_fds() override { return {self_pipe_fds[0], self_pipe_fds[1]}; }
    bool is_waiting_for_recovery_client() override { return wait_for_recovery_client; }
    void parse_arguments(int argc, const char* const* argv) override;
    void setup_signal_handlers() override;
    bool stop_requested() const override { return self_pipe_listener.stop_requested(); }

    std::string make_executable_path(const std::string& manifest_id, const std::string& process_name);
    unsigned reap_children();
    int get_remaining_timeout(std::int64_t now, int timeout, const Application_instance& instance);
    enum class Accepted { yes, refused, none };
    // One waiting client: kept, refused (closed at once), or none taken
    // (nothing waiting, or accept failed).
    Accepted add_connection(Server_socket& server);
    // One round over the listeners (every one when `all`, else those the
    // latest poll found readable), each asked until none waits or it has
    // given its `taken` share of the turn; whether anyone was taken.
    bool take_waiting_clients(std::array<int, 5>& taken, bool all);
    unsigned handle_connections();
    bool close_if_poll_error(Socket_base& connection);

    const std::array<const char*, 5> process_state_names = {"idle", "starting", "running", "terminating", "terminated"};

private:
    friend class State_manager_test_access;
    // Runs a platform command and waits for it; none once a stop came.
    void run_platform_command(const std::vector<std::string>& command);
    // Puts a child record into the self-pipe for the loop's next poll, for
    // one that a wait outside the loop's took.
    void hand_back_child_record();
    const char* state_name(Process_state state) const;
    void drop_connections(const std::vector<Socket_base*>& doomed);
    // Adds the connections that could not take what was written to them.
    void drop_unwritable(std::vector<Socket_base*>& doomed);
    // Closes the connections that did not open in time; how many.
    unsigned close_unopened_connections(std::int64_t now);
    // Closes the connections whose peers have gone and left nothing to
    // read; how many.
    std::size_t drop_gone_connections();
    void refuse(int fd, const Peer& peer, const std::string& why);
    // A refusal at a share: in full when the table says it is the first.
    void refuse_at_share(int fd, const oz::plk::peers::Admission& admission, const Peer& peer);
    // Tells the table which connections hold what their client would lose.
    void mark_in_use();
    // In full for the peer's first failure, at debug level after it.
    void log_peer_failure(std::uint8_t level, const Peer& peer, const std::string& text);
    std::size_t connection_limit() const;

    Function_groups function_groups;
    Application_instances application_instances;
    std::array<Server_socket, 5> server_sockets;
    Self_pipe_listener self_pipe_listener;
    // Before the connections, which release their places in it.
    Peer_table m_peers{oz::plk::peers::quarter_shares(max_connections, max_connections_per_peer)};
    std::vector<std::unique_ptr<Socket_base>> connections;
    Poll_util poll_util;
    int self_pipe_fds[2] = {-1, -1};
    std::unique_ptr<io::Io_wrapper_interface> io;
    std::int32_t enter_timeout_ms = 2000;
    std::int32_t exit_timeout_ms = 1000;
    std::vector<std::tuple<std::string, std::int32_t, std::int32_t>> per_state_timeouts;
    std::vector<std::vector<std::tuple<std::string, std::int32_t, std::int32_t>>> process_to_machine_mapping_sets;
    bool wait_for_recovery_client = false;
    gid_t m_socket_group = default_socket_group;
    // The first peer refused for its identity is also told on stderr: a
    // user who runs execmand by hand otherwise sees it only in the log.
    bool m_peer_refusal_told = false;
    // Held open so that a client can still be accepted (and closed) when
    // the descriptor limit is reached; otherwise it would keep the listening
    // socket readable and the loop spinning.
    int m_spare_fd = -1;
};

} // namespace ara::exec
