// Function-group states to processes, event dispatch, notifications, the
// five sockets and the platform requests.

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <set>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <system_error>

#include "ara/exec/exec_error.h"
#include "ara/exec/transport.h"
#include "connections.h"
#include "em_logger.h"
#include "state_manager.h"

namespace ara::exec {
namespace {

// Whether the peer has `group` among its supplementary groups: the usual way
// of putting a service user into the socket group, which SO_PEERCRED's
// primary gid does not show.
bool peer_has_group(int fd, gid_t group)
{
    std::vector<gid_t> groups(64);
    while (true) {
        auto size = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &size) == 0) {
            groups.resize(size / sizeof(gid_t));
            return std::find(groups.begin(), groups.end(), group) != groups.end();
        }
        // ERANGE tells the size needed.
        if (errno != ERANGE || size / sizeof(gid_t) <= groups.size()) {
            return false;
        }
        groups.resize(size / sizeof(gid_t));
    }
}

struct Socket_kind {
    const char* file;
    const char* setup_line;
    const char* accept_line;
};

constexpr Socket_kind socket_kinds[5] = {
    {state_client_socket, "StateClient socket: ", "New State Client connecting"},
    {recovery_action_socket, "Recovery_action_client socket: ", "New Recovery Action Client connecting"},
    {process_notification_socket, "Process_state_notify socket: ", "New Process State Notify client connecting"},
    {application_client_socket, "ApplicationClient socket: ", "New Application Client connecting"},
    {function_group_notification_socket,
     "Function_Group_state_notify socket: ", "New Function Group State Notify client connecting"},
};

enum Socket_index { state_index, recovery_index, process_index, application_index, function_group_index };

} // namespace

void State_manager::parse_arguments(int argc, const char* const* argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--wait-recovery-client") {
            wait_for_recovery_client = true;
            EM_LOG(info, "EM launched with wait-recovery-client option");
        }
    }
}

void State_manager::setup_sockets()
{
    std::vector<std::string> paths;
    for (const auto& kind : socket_kinds) {
        paths.push_back(construct_full_filename(default_socket_dir, kind.file, socket_dir_variable));
    }
    m_socket_group = socket_group(*io);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        EM_LOG(debug, socket_kinds[i].setup_line + paths[i]);
    }
    for (std::size_t i = 0; i < paths.size(); ++i) {
        server_sockets[i].bind_and_listen(paths[i]);
    }
    for (auto& server : server_sockets) {
        poll_util.add_socket(&server);
    }
    m_peers.set_limits(oz::plk::peers::quarter_shares(connection_limit(), max_connections_per_peer));
}

std::size_t State_manager::connection_limit() const
{
    // What the descriptor limit leaves beside the descriptors open now
    // (sockets, pipe, logger) and a reserve for the log library, reading
    // /proc and the like: a flood of clients then meets the cap, not
    // EMFILE, and the spare descriptor stays a last resort.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return max_connections;
    }
    std::error_code error;
    std::size_t open = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        ++open;
    }
    constexpr std::size_t reserve = 16;
    const auto used = open + reserve;
    return limit.rlim_cur > used ? std::min<std::size_t>(max_connections, limit.rlim_cur - used) : 1;
}

std::uint32_t State_manager::handle_events()
{
    std::uint32_t count = 0;
    std::array<int, 5> taken{};
    std::array<bool, 5> ready{};
    for (std::size_t i = 0; i < server_sockets.size(); ++i) {
        ready[i] = server_sockets[i].has_input();
    }
    // Every listener is asked, not only those the poll found readable: a
    // client that connected to one socket and then to another after the
    // poll would otherwise have its later connection read a turn before
    // its earlier one (a subscription read after the restart it was made
    // for). What the clients taken now sent is read in this turn too, so
    // the poll is made again, without waiting, and the listeners it finds
    // readable are asked again, until one round takes nobody: then every
    // connection and every request handled in this turn came before every
    // one left for the next. Each round that goes on took a client, and a
    // listener gives at most accepts_per_turn a turn: the rounds end.
    for (bool all = true; take_waiting_clients(taken, all); all = false) {
        // SIGCHLD stays blocked: its handler runs only in the turn's wait,
        // and a command that ends meanwhile is seen in the next one.
        std::unique_ptr<io::Io_wrapper_interface> poll_io;
        poll_util.wait_for_events(0, poll_io);
    }
    for (std::size_t i = 0; i < server_sockets.size(); ++i) {
        count += ready[i] || taken[i] > 0 ? 1 : 0;
    }
    if (self_pipe_listener.has_input()) {
        self_pipe_listener.handle_input();
        count += reap_children();
    }
    count += handle_connections();
    return count;
}

bool State_manager::take_waiting_clients(std::array<int, 5>& taken, bool all)
{
    bool any = false;
    for (std::size_t i = 0; i < server_sockets.size(); ++i) {
        auto& server = server_sockets[i];
        if (!all && !server.has_input()) {
            continue;
        }
        for (; taken[i] < accepts_per_turn; ++taken[i]) {
            const auto accepted = add_connection(server);
            if (accepted == Accepted::none) {
                break;
            }
            any = true;
            // Only a recovery client that was accepted releases the start
            // hold: one refused (too many connections, not allowed) cannot act.
            if (accepted == Accepted::yes && i == recovery_index && wait_for_recovery_client) {
                EM_LOG(info, "PHM deamon is ready");
                if (auto* machine = find_function_group("MachineState")) {
                    machine->changed = true;
                }
                wait_for_recovery_client = false;
            }
        }
    }
    return any;
}

void State_manager::refuse(int fd, const Peer& peer, const std::string& why)
{
    log_peer_failure(em_level::warning, peer, "Refusing client connection: " + why);
    ::close(fd);
}

void State_manager::refuse_at_share(int fd, const oz::plk::peers::Admission& admission, const Peer& peer)
{
    const std::string text =
        "Refusing client connection: too many connections: " + describe(admission.refusal, peer, m_peers.limits());
    // Once per process, per user or per filling of the table, whatever the
    // number of processes a user starts.
    if (admission.first) {
        em_log(em_level::warning, __FILE__, __LINE__, text + " (further refusals are logged at debug level)");
    } else {
        em_log(em_level::debug, __FILE__, __LINE__, text);
    }
    ::close(fd);
}

void State_manager::mark_in_use()
{
    // A recovery connection holds nothing but the line itself, and the
    // health manager waits on one: only a process's oldest (the connections
    // are in the order they came) is kept for good. Otherwise a few
    // processes holding their users' shares of silent recovery connections
    // would keep every place from newcomers for as long as they stay.
    std::set<Peer> with_recovery_line;
    for (auto& connection : connections) {
        auto* client = dynamic_cast<Connection_base*>(connection.get());
        if (client == nullptr) {
            continue;
        }
        bool in_use = client->in_use();
        if (in_use && dynamic_cast<const Recovery_action_client_connection*>(client) != nullptr) {
            in_use = with_recovery_line.insert(client->peer()).second;
        }
        client->place().set_in_use(in_use);
    }
}

void State_manager::log_peer_failure(std::uint8_t level, const Peer& peer, const std::string& text)
{
    // A peer that repeats a fault (floods bad requests, reopens what was
    // refused) would otherwise write a line for each.
    if (m_peers.first_failure(peer)) {
        em_log(level, __FILE__, __LINE__, text + oz::plk::peers::further_failures_note(peer));
    } else {
        em_log(em_level::debug, __FILE__, __LINE__, text);
    }
}

void State_manager::drop_unwritable(std::vector<Socket_base*>& doomed)
{
    for (auto& connection : connections) {
        // One that poll reported in error is closed on that path already.
        const auto* client = dynamic_cast<const Connection_base*>(connection.get());
        if (client == nullptr || client->unwritable().empty() || connection->has_error() ||
            std::find(doomed.begin(), doomed.end(), connection.get()) != doomed.end()) {
            continue;
        }
        log_peer_failure(em_level::warning, client->peer(),
                         "Closing client connection fd=" + std::to_string(client->get_fd()) + " of peer " +
                             client->peer().text() + ": it does not take what is sent to it (" +
                             client->unwritable() + ")");
        doomed.push_back(connection.get());
    }
}

State_manager::Accepted State_manager::add_connection(Server_socket& server)
{
    const auto index = static_cast<std::size_t>(&server - server_sockets.data());
    if (index >= server_sockets.size()) {
        throw Execution_manager_internal_error("add_connection: internal logic error");
    }
    int error = 0;
    std::string what;
    const int fd = server.try_accept(error, what);
    if (fd < 0) {
        if (error == EAGAIN || error == EWOULDBLOCK) {
            return Accepted::none;
        }
        if ((error == EMFILE || error == ENFILE) && m_spare_fd >= 0) {
            // Out of descriptors: take the client with the spare one and
            // close it, so the listening socket stops reporting it.
            ::close(m_spare_fd);
            const int dropped = ::accept(server.get_fd(), nullptr, nullptr);
            if (dropped >= 0) {
                ::close(dropped);
            }
            m_spare_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        }
        EM_LOG(error, "Accept failed, client dropped: " + what + ": " + std::strerror(error));
        return Accepted::none;
    }
    EM_LOG(debug, socket_kinds[index].accept_line);
    File_cleanup guard(fd);
    const auto known = oz::plk::peers::credentials_of(fd);
    if (!known) {
        guard = -1;
        EM_LOG(warning, "Refusing client connection: peer credentials unknown");
        ::close(fd);
        return Accepted::refused;
    }
    const ucred& credentials = *known;
    const Peer peer{credentials.uid, credentials.pid};
    // The socket file's mode already keeps others out; the check also holds
    // when the file was made reachable to more users.
    if (credentials.uid != ::getuid() && credentials.uid != 0 && credentials.gid != m_socket_group &&
        !peer_has_group(fd, m_socket_group)) {
        guard = -1;
        const std::string why = "peer uid=" + std::to_string(credentials.uid) + " gid=" +
                                std::to_string(credentials.gid) + " is neither this user, root nor in group " +
                                std::to_string(m_socket_group);
        if (!m_peer_refusal_told) {
            m_peer_refusal_told = true;
            std::cerr << "execmand: Refusing client connection: " << why << " (further refusals are only logged)"
                      << std::endl;
        }
        refuse(fd, peer, why);
        return Accepted::refused;
    }
    // Whether a connection holds a registration or a subscription changes
    // with its requests: the table learns it when it may have to choose
    // (the table full, or the newcomer's user's share).
    if (m_peers.held() >= m_peers.limits().total || m_peers.held_by_user(peer.uid) >= m_peers.limits().per_user) {
        mark_in_use();
    }
    auto admission = m_peers.take(peer);
    // A place may still be held by a connection whose peer has gone, its
    // close to be read only later in this turn: a client that reconnects
    // at once must not be refused for it.
    if (!admission && drop_gone_connections() > 0) {
        admission = m_peers.take(peer);
    }
    if (!admission) {
        guard = -1;
        refuse_at_share(fd, admission, peer);
        return Accepted::refused;
    }
    if (admission.evict) {
        const std::string text = "Closing the longest-idle client connection of peer " + admission.evicted->text() +
            ": " + describe_hand_over(admission, peer, m_peers.limits());
        // Once per user or process whose places are taken over, not per
        // connection.
        if (admission.evicted_first) {
            em_log(em_level::warning, __FILE__, __LINE__, text + " (further ones are logged at debug level)");
        } else {
            em_log(em_level::debug, __FILE__, __LINE__, text);
        }
        admission.evict();
    }
    std::unique_ptr<Socket_base> connection;
    switch (index) {
    case state_index:
        connection = std::make_unique<State_client_connection>(fd, this);
        break;
    case recovery_index:
        connection = std::make_unique<Recovery_action_client_connection>(fd, this);
        break;
    case process_index:
        connection = std::make_unique<Process_state_notify_connection>(fd, application_instances.size());
        break;
    case application_index:
        connection = std::make_unique<Application_client_connection>(fd, this);
        break;
    default:
        connection = std::make_unique<Function_group_state_notify_connection>(fd, function_groups.size());
        break;
    }
    auto& client = static_cast<Connection_base&>(*connection);
    client.hold(std::move(*admission.place));
    // Run by a later add_connection on this thread, never while the loops
    // over the connections run.
    client.place().on_evict([this, doomed = connection.get()] { drop_connections({doomed}); });
    // Asked by a later take at a full share, on this thread, which alone
    // closes connections: the descriptor is still this client's. One whose
    // peer went with a request unread gives its room to a newcomer at once,
    // and is still read and closed in its turn.
    client.place().set_probe([fd = client.get_fd()] { return Connection_base::hung_up(fd); });
    guard = -1;
    poll_util.add_socket(connection.get());
    connections.push_back(std::move(connection));
    return Accepted::yes;
}

std::size_t State_manager::drop_gone_connections()
{
    // One poll of every connection per refused newcomer: at most
    // accepts_per_turn of them per listener in a turn. Not only once a
    // turn: a newcomer refused earlier in the turn must not leave a client
    // that reconnects later in it refused for a connection gone meanwhile.
    std::vector<pollfd> watched;
    std::vector<Socket_base*> watched_connections;
    for (auto& connection : connections) {
        watched.push_back({connection->get_fd(), POLLIN, 0});
        watched_connections.push_back(connection.get());
    }
    if (watched.empty() || ::poll(watched.data(), watched.size(), 0) <= 0) {
        return 0;
    }
    // Closed both ways with nothing left to read but the end: what it
    // asked is done, and nobody reads an answer any more. One that left a
    // request is read in this turn as usual.
    std::vector<Socket_base*> gone;
    for (std::size_t i = 0; i < watched.size(); ++i) {
        char byte = 0;
        if ((watched[i].revents & POLLHUP) != 0 && ::recv(watched[i].fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0) {
            gone.push_back(watched_connections[i]);
        }
    }
    if (!gone.empty()) {
        EM_LOG(debug, "Closing " + std::to_string(gone.size()) + " client connections whose peers have gone, for a "
                      "newcomer at a share");
    }
    drop_connections(gone);
    return gone.size();
}

unsigned State_manager::handle_connections()
{
    unsigned count = 0;
    for (auto& connection : connections) {
        if (!connection->has_input()) {
            continue;
        }
        try {
            count += connection->handle_input();
        } catch (const std::exception& e) {
            log_peer_failure(em_level::error, static_cast<const Connection_base&>(*connection).peer(),
                             "Caught exception from handle_input() fd=" + std::to_string(connection->get_fd()) +
                                 ": " + e.what());
        }
    }
    std::vector<Socket_base*> ended;
    for (auto& connection : connections) {
        const auto* client = dynamic_cast<const Connection_base*>(connection.get());
        if (connection->has_error()) {
            ++count;
            poll_util.remove_socket(connection.get());
        } else if (client != nullptr && client->peer_closed()) {
            EM_LOG(debug,
                   "Closing socket connection, reason: end of stream on file descriptor " +
                       std::to_string(connection->get_fd()));
            ended.push_back(connection.get());
        }
    }
    drop_unwritable(ended);
    std::erase_if(connections, [this](const auto& connection) { return close_if_poll_error(*connection); });
    drop_connections(ended);
    return count;
}

unsigned State_manager::close_unopened_connections(std::int64_t now)
{
    std::vector<Socket_base*> late;
    for (auto& connection : connections) {
        const auto* client = dynamic_cast<const Connection_base*>(connection.get());
        if (client == nullptr || !client->opens_at_once() || client->opened() ||
            now - client->accepted_ms() < opening_deadline_ms) {
            continue;
        }
        log_peer_failure(em_level::warning, client->peer(),
                         "Closing client connection fd=" + std::to_string(client->get_fd()) + " of peer " +
                             client->peer().text() + ": no whole message within " +
                             std::to_string(opening_deadline_ms) + " ms");
        late.push_back(connection.get());
    }
    drop_connections(late);
    return static_cast<unsigned>(late.size());
}

bool State_manager::close_if_poll_error(Socket_base& connection)
{
    std::string reason;
    if (!connection.has_error(&reason)) {
        return false;
    }
    EM_LOG(debug, "Closing socket connection, reason: " + reason);
    return true;
}

void State_manager::drop_connections(const std::vector<Socket_base*>& doomed)
{
    for (auto* connection : doomed) {
        poll_util.remove_socket(connection);
    }
    std::erase_if(connections, [&](const auto& connection) {
        return std::find(doomed.begin(), doomed.end(), connection.get()) != doomed.end();
    });
}

Application_instance* State_manager::get_next_application_to_stop()
{
    for (auto& instance : application_instances) {
        if (instance->process_state != Process_state::starting && instance->process_state != Process_state::running) {
            continue;
        }
        const bool wanted = std::any_of(function_groups.begin(), function_groups.end(),
                                        [&](const auto& group) { return group->is_in_current_state(instance.get()); });
        if (!wanted) {
            return instance.get();
        }
    }
    return nullptr;
}

Application_instance* State_manager::get_next_application_to_start()
{
    if (wait_for_recovery_client) {
        return nullptr;
    }
    Application_instance* candidate = nullptr;
    for (auto& group : function_groups) {
        for (auto* instance : group->get_current_state()->application_instances) {
            if (instance->process_state == Process_state::idle) {
                candidate = instance;
                break;
            }
        }
    }
    return candidate;
}

void State_manager::update_function_group_states()
{
    for (auto& group : function_groups) {
        if (group->phase != Function_group_state_transition::complete && group->is_transition_complete()) {
            group->phase = Function_group_state_transition::complete;
            group->changed = true;
        }
    }
}

std::uint16_t State_manager::send_process_state_notifications()
{
    std::uint16_t count = 0;
    std::vector<Socket_base*> failed;
    for (auto& connection : connections) {
        auto* subscriber = dynamic_cast<Process_state_notify_connection*>(connection.get());
        if (subscriber == nullptr) {
            continue;
        }
        for (auto& instance : application_instances) {
            if (!instance->changed) {
                continue;
            }
            count = static_cast<std::uint16_t>(count + subscriber->send_notification(*instance));
        }
    }
    // A subscriber that does not read would otherwise stop the loop or miss
    // notifications unnoticed: it loses its connection and may subscribe
    // again.
    drop_unwritable(failed);
    drop_connections(failed);
    for (auto& instance : application_instances) {
        instance->changed = false;
        if (instance->process_state != Process_state::terminated) {
            continue;
        }
        const bool wanted = std::any_of(function_groups.begin(), function_groups.end(),
                                        [&](const auto& group) { return group->is_in_current_state(instance.get()); });
        if (!wanted) {
            EM_LOG(info, "Changing App " + instance->process_name + " state from Terminated to Idle");
            instance->set_process_state(Process_state::idle);
        }
    }
    return count;
}

std::uint16_t State_manager::send_function_group_state_notifications()
{
    std::uint16_t count = 0;
    std::vector<Socket_base*> failed;
    for (auto& connection : connections) {
        auto* subscriber = dynamic_cast<Function_group_state_notify_connection*>(connection.get());
        if (subscriber == nullptr) {
            continue;
        }
        for (auto& group : function_groups) {
            if (!group->changed) {
                continue;
            }
            count = static_cast<std::uint16_t>(count + subscriber->send_notification(*group));
        }
    }
    drop_unwritable(failed);
    drop_connections(failed);
    for (auto& group : function_groups) {
        group->changed = false;
    }
    return count;
}

void State_manager::run_platform_command(const std::vector<std::string>& command)
{
    // The process ends with this turn: a reboot asked now would outlive it.
    if (stop_requested()) {
        EM_LOG(info, "Stopping: " + command.back() + " is not asked for");
        return;
    }
    int status = 0;
    // Its exit code is not examined: the request has gone to the platform.
    wait_for_pid(execute_command(command), status);
}

void State_manager::restart_platform() { run_platform_command({"systemctl", "reboot"}); }

void State_manager::reset_platform() { run_platform_command({"systemctl", "--force", "reboot"}); }

void State_manager::shutdown_platform() { run_platform_command({"systemctl", "poweroff"}); }

Function_group* State_manager::find_function_group(const std::string& name)
{
    for (auto& group : function_groups) {
        if (group->name == name) {
            return group.get();
        }
    }
    return nullptr;
}

Function_group_state* State_manager::find_function_group_state(const std::string& group_name,
                                                               const std::string& state_name)
{
    auto* group = find_function_group(group_name);
    return group == nullptr ? nullptr : group->find_state(state_name);
}

Application_instance* State_manager::find_application_instance(const std::string& process_name)
{
    for (auto& instance : application_instances) {
        if (instance->process_name == process_name) {
            return instance.get();
        }
    }
    return nullptr;
}

void State_manager::log_registered_applications()
{
    EM_LOG(info, "All registered applications:");
    for (const auto& instance : application_instances) {
        std::string line =
            "App: " + instance->process_name + " state: " + state_name(instance->process_state) + " (FG-states: ";
        for (std::size_t i = 0; i < instance->function_group_states.size(); ++i) {
            const auto* state = instance->function_group_states[i];
            line += (i == 0 ? "" : ",") + state->function_group->name + "/" + state->name;
        }
        EM_LOG(info, line);
    }
}

void State_manager::log_state_info()
{
    EM_LOG(info, "State info:");
    for (const auto& group : function_groups) {
        const auto* current = group->get_current_state();
        std::string text = "Function group: " + group->name + " state: " + current->name +
            " Changed:" + (group->changed ? "1" : "0") + "\n";
        for (const auto* instance : current->application_instances) {
            text += "\tApp: " + instance->process_name + " state: " + state_name(instance->process_state) + "\n";
        }
        EM_LOG(info, text);
    }
}

} // namespace ara::exec
