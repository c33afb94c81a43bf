/*
 * Loads the supervised applications from their manifests and then serves them in cycles driven
 * from outside. A client message passes through accept_connections(), receive_messages(),
 * handle_messages() and send_replies(), while update_instance_state() applies process-state events
 * and evaluate_applications() runs the rules. Recovery requests are only queued by the caller and
 * are delivered by a separate thread, so that a slow answer does not hold up the cycle. m_mutex
 * guards the execution manager pointer and m_recovery_mutex the recovery queue with its flags;
 * client bookkeeping has no lock and belongs to the thread running the cycle.
 */
#include "health_manager.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "ara/exec/exec_error.h"
#include "ara/phm/errno_helpers.h"
#include "ara/phm/exception/serialization_error.h"
#include "ara/phm/exception/socket_error.h"
#include "ara/phm/ipc/status_query_msg.h"
#include "ara/phm/phm_logger.h"
#include "message_handlers.h"
#include "mode_arbitration.h"

namespace ara::phm {

namespace {
constexpr const char* this_file = "health_manager";

// True for null, {} and []. A scalar such as 0 or "" is not counted as empty and goes on to the
// builder.
bool is_empty_document(const nlohmann::json& document)
{
    return document.is_null() || ((document.is_object() || document.is_array()) && document.empty());
}
} // namespace

// Decides by the credentials the kernel holds for the peer, not by anything the client sends. Root
// and healthd's own effective user pass whatever the group is; with no group configured they are
// the only ones that do. If the credentials cannot be read, the answer is no.
bool Peer_policy::allowed(int descriptor) const
{
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == -1) {
        return false;
    }
    if (credentials.uid == 0 || credentials.uid == ::geteuid()) {
        return true;
    }
    if (group == static_cast<gid_t>(-1)) {
        return false;
    }
    if (credentials.gid == group) {
        return true;
    }
    // The primary group did not match, so the supplementary groups are fetched, starting with room
    // for 64. For a peer with 100 groups the first call fails with ERANGE and sets size to 400
    // bytes; the vector grows to 100 entries and the second call succeeds.
    std::vector<gid_t> groups(64);
    while (true) {
        // Set anew on each pass, because the kernel overwrites it with the size used or needed.
        auto size = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
        if (::getsockopt(descriptor, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &size) == 0) {
            groups.resize(size / sizeof(gid_t));
            return std::find(groups.begin(), groups.end(), group) != groups.end();
        }
        // A peer with more groups: ERANGE tells how many.
        if (errno != ERANGE || size / sizeof(gid_t) <= groups.size()) {
            // Any other error, or a needed size no larger than the one offered, would not be cured
            // by a bigger buffer. Refusing here also keeps the loop from running forever.
            return false;
        }
        groups.resize(size / sizeof(gid_t));
    }
}

Health_manager::Health_manager(Directory_reader_interface& directory,
                               std::unique_ptr<ipc::Socket_handler> socket_handler, std::atomic<bool>& watchdog_reset,
                               bool autostart, Application_builder builder, Peer_policy peers)
    : m_builder(std::move(builder)),
      m_socket_handler(std::move(socket_handler)),
      m_watchdog_reset(watchdog_reset),
      m_autostart(autostart),
      m_peers(peers)
{
    set_client_limits(m_limits);
    const std::string& path = directory.get_directory_path();
    phm_logger().log(LogLevel::kInfo, this_file, __LINE__, "Processing directory ", path, " for manifest files.");
    // An empty name marks the end of the directory. An exception from add_application() is not
    // caught here, so one bad manifest makes the construction fail.
    for (std::string name = directory.read_next_file_name(); !name.empty(); name = directory.read_next_file_name()) {
        phm_logger().log(LogLevel::kInfo, this_file, __LINE__, "Processing ", path, name);
        add_application(path + name);
    }
    phm_logger().log(LogLevel::kInfo, this_file, __LINE__, "Supervising ", m_applications.size(), " applications.",
                     m_autostart ? " All applications in running state." : "");
    // Waits until the whole directory is loaded, because only then does m_applications hold the
    // applications of later files too.
    for (const auto& application : m_applications) {
        application->resolve_rule_references();
    }
    // Started last: if loading threw while the thread was already running, unwinding would destroy
    // a joinable std::thread, which terminates the process.
    m_recovery_thread = std::thread([this] { recovery_thread(); });
}

Health_manager::~Health_manager()
{
    {
        // The flag is set under the mutex so that the thread cannot test it, miss the notification
        // and then go to sleep for good.
        std::lock_guard lock(m_recovery_mutex);
        m_recovery_stop = true;
    }
    m_recovery_changed.notify_all();
    if (m_recovery_thread.joinable()) {
        // Joined before the members below are released, since the thread uses the execution
        // manager. A request already being delivered runs to its end; those still queued are
        // abandoned.
        m_recovery_thread.join();
    }
    m_callback_server.reset();
    m_execution_manager.reset();
    m_socket_handler.reset();
    m_applications.clear();
}

// An empty document is logged and skipped, while any other failure is rethrown as
// std::invalid_argument naming the file. The application joins m_applications only after its rules
// exist, so a failure leaves no half-built entry behind.
void Health_manager::add_application(const std::string& path)
{
    phm_logger().log(LogLevel::kInfo, this_file, __LINE__, "Adding new supervised application from ", path);
    try {
        const nlohmann::json document = read_json_file(path);
        if (is_empty_document(document)) {
            phm_logger().log(LogLevel::kError, this_file, __LINE__, "Failed to add application. Empty JSON object.");
            return;
        }
        // The lookup given to the builder sees only applications loaded before this one, and it
        // throws for an ID that is not among them.
        std::shared_ptr<health_monitoring::Application> application =
            m_builder(document, [this](const std::string& id) { return find_application(id); });
        application->rules() = builder::create_rules(document, application, *this, mode_arbitration::Rule::result_none);
        if (m_autostart) {
            application->set_supervision_enabled(true);
        }
        m_applications.push_back(std::move(application));
    } catch (const std::exception& error) {
        throw std::invalid_argument("Failed to add application from " + path + ": " + error.what());
    }
}

std::shared_ptr<health_monitoring::Application> Health_manager::find_application(const std::string& instance_id) const
{
    for (const auto& application : m_applications) {
        if (application->get_instance_id() == instance_id) {
            return application;
        }
    }
    throw std::runtime_error("Cannot find application by instance ID " + instance_id);
}

// Runs the tasks in the given order on the calling thread. A task that throws ends the cycle: the
// later ones are skipped and the exception reaches the caller.
void Health_manager::run_cycle(const std::vector<std::function<void()>>& tasks)
{
    for (const auto& task : tasks) {
        task();
    }
}

// Gone and overdue clients are cleared away first, so that their entries, with the places these
// hold, do not count against the newcomers accepted afterwards. The list in sockets and the keys
// of m_clients must name the same descriptors when this returns.
void Health_manager::accept_connections(std::vector<int>& sockets)
{
    if (m_socket_handler->remove_closed_sockets(sockets, 0) < 0) {
        phm_logger().log(LogLevel::kError, this_file, __LINE__, "Unable to remove closed sockets. ", get_errno_string());
    }
    // The handler closed these (hung up, or dropped): their descriptors may
    // come back with the next accept.
    std::erase_if(m_clients, [&](const auto& client) {
        return std::find(sockets.begin(), sockets.end(), client.first) == sockets.end();
    });
    close_late_clients(sockets);
    try {
        std::size_t accepted = 0;
        // Refused connections count towards accepts_per_cycle as well, so a flood of them cannot
        // keep the cycle here. The count is tested before the next accept(), so no connection is
        // taken and then left without an owner.
        for (int descriptor = m_socket_handler->accept(0); descriptor != -1;
             descriptor = ++accepted < accepts_per_cycle ? m_socket_handler->accept(0) : -1) {
            const auto peer = peer_of(descriptor);
            auto place = admit(descriptor, peer, sockets);
            if (!place) {
                // The handler is told while the number still belongs to this connection; once
                // closed, the kernel may give the same number to the next one.
                m_socket_handler->drop_connection(descriptor);
                ::close(descriptor);
                continue;
            }
            // The callback only notes the descriptor. The closing is done in admit(), which has
            // the socket list that must be updated with it.
            place->on_evict([this, descriptor] { m_evicted.push_back(descriptor); });
            place->set_probe(hung_up_probe(descriptor));
            const auto now = std::chrono::steady_clock::now();
            sockets.push_back(descriptor);
            m_clients[descriptor] = Client{peer, now, now, false, std::move(*place)};
        }
    } catch (const exception::Socket_error& error) {
        phm_logger().log(LogLevel::kError, this_file, __LINE__, "Unable to accept connections: ", error.what());
    }
}

void Health_manager::set_client_limits(const Client_limits& limits)
{
    m_limits = limits;
    // A process never gets more than its user's share: with per_peer 8 and per_user 4, the process
    // limit becomes 4.
    m_places.set_limits({.total = maximum_clients,
                         .per_user = limits.per_user,
                         .per_process = std::min(limits.per_peer, limits.per_user)});
}

// Returns a place for the connection, or nothing if it must be refused; closing the refused
// descriptor is left to the caller. The policy is checked before a place is taken, so a client
// that is not allowed cannot push out an admitted one.
std::optional<oz::plk::peers::Place> Health_manager::admit(int descriptor, const std::optional<Peer>& peer,
                                                           std::vector<int>& sockets)
{
    if (!m_peers.allowed(descriptor)) {
        m_peer_log.failure(peer, LogLevel::kWarning, this_file, __LINE__,
                           "Refused a health client that is neither root, healthd's user nor in the socket group.");
        return std::nullopt;
    }
    // Places are counted by peer, so a connection whose peer is unknown cannot be charged to
    // anyone.
    if (!peer) {
        m_peer_log.failure(peer, LogLevel::kWarning, this_file, __LINE__,
                           "Refused a health client: its credentials are unknown.");
        return std::nullopt;
    }
    auto admission = m_places.take(*peer);
    log_admission(admission, *peer, m_places.limits(), this_file, __LINE__, "Refused a health client",
                  "Closing the longest-idle health client");
    if (!admission) {
        return std::nullopt;
    }
    // The newcomer got its place at the cost of another client. evict() leads to the on_evict
    // callback, which fills m_evicted; std::exchange empties the member before the loop, so
    // nothing is left over for the next admission.
    if (admission.evict) {
        admission.evict();
        for (const int evicted : std::exchange(m_evicted, {})) {
            close_client(evicted, sockets);
        }
    }
    return std::move(admission.place);
}

// Removes the client from the handler, the caller's list and m_clients together. An entry left in
// one of them could later be taken for a new connection with the same number.
void Health_manager::close_client(int descriptor, std::vector<int>& sockets)
{
    m_socket_handler->drop_connection(descriptor);
    ::close(descriptor);
    std::erase(sockets, descriptor);
    m_clients.erase(descriptor);
}

void Health_manager::close_late_clients(std::vector<int>& sockets)
{
    const auto now = std::chrono::steady_clock::now();
    for (auto client = m_clients.begin(); client != m_clients.end();) {
        const int descriptor = client->first;
        const auto& state = client->second;
        // Two deadlines apply: a client that has not yet sent a frame is timed from its connect,
        // one that has from its last frame. With an opening limit of 2000 ms, a silent client is
        // kept at 1999 ms and closed at 2000 ms.
        if (state.opened ? now - state.last_frame < m_limits.idle : now - state.accepted < m_limits.opening) {
            ++client;
            continue;
        }
        if (state.opened) {
            // Nothing wrong: the client connects again when it next speaks.
            phm_logger().log(LogLevel::kDebug, this_file, __LINE__, "Closing idle health client ", descriptor, ".");
        } else {
            m_peer_log.failure(state.peer, LogLevel::kWarning, this_file, __LINE__,
                               "Closing health client " + std::to_string(descriptor) + ": no whole message within " +
                                   std::to_string(m_limits.opening.count()) + " ms of its connect.");
        }
        // These steps are written out instead of calling close_client(), which would erase the map
        // entry under the iterator. The erase comes last because state refers into that entry, and
        // its result is the next client to look at.
        m_socket_handler->drop_connection(descriptor);
        ::close(descriptor);
        std::erase(sockets, descriptor);
        client = m_clients.erase(client);
    }
}

// The descriptor may have left m_clients by now; the failure is then logged without a peer. The
// line is passed in so that the log points at the caller.
void Health_manager::log_client_failure(int descriptor, LogLevel level, int line, const std::string& text)
{
    const auto client = m_clients.find(descriptor);
    m_peer_log.failure(client != m_clients.end() ? client->second.peer : std::nullopt, level, this_file, line, text);
}

void Health_manager::receive_messages(std::vector<int>& sockets, Message_queue& received)
{
    // Polling works on a copy, which afterwards serves as the list of ready descriptors, while
    // sockets keeps every open connection.
    std::vector<int> ready = sockets;
    const int result = m_socket_handler->poll_sockets(ready, 0);
    if (result < 0) {
        phm_logger().log(LogLevel::kError, this_file, __LINE__, "Unable to poll sockets. ", get_errno_string());
        return;
    }
    if (result == 0) {
        phm_logger().log(LogLevel::kVerbose, this_file, __LINE__, "No data available.");
        return;
    }
    // The starting point moves on by one with each call that finds data, because
    // messages_per_cycle may be used up before the last client's turn. With three ready clients
    // and a counter of 4, first is 1 and the order is 1, 2, 0.
    const std::size_t first = m_first_reader++ % ready.size();
    for (std::size_t index = 0; index < ready.size() && received.size() < messages_per_cycle; ++index) {
        const int descriptor = ready[(first + index) % ready.size()];
        try {
            // One busy client gets at most frames_per_client_per_cycle reads, so it cannot use up
            // the whole cycle's allowance at once.
            for (std::size_t frames = 0; frames < frames_per_client_per_cycle && received.size() < messages_per_cycle;
                 ++frames) {
                const std::string text = m_socket_handler->receive_from(descriptor, 0);
                // An empty result ends this client's turn; it is not treated as a failure.
                if (text.empty()) {
                    break;
                }
                if (const auto client = m_clients.find(descriptor); client != m_clients.end()) {
                    // Noted before parsing, so a frame that turns out to be unreadable still ends
                    // the opening deadline and counts as activity.
                    client->second.opened = true;
                    client->second.last_frame = std::chrono::steady_clock::now();
                    client->second.place.touch();
                }
                // A message that cannot be parsed costs only itself, and the client's next frame
                // is still read. Other exceptions reach the outer handler, which ends this
                // client's turn and moves on to the next client.
                try {
                    std::shared_ptr<ipc::Message> message = ipc::parse_ipc_message(text);
                    received.push_back(std::make_shared<Message_wrapper>(descriptor, std::move(message)));
                    phm_logger().log(LogLevel::kDebug, this_file, __LINE__, "Message received from a client: ", text);
                } catch (const exception::Serialization_error& error) {
                    log_client_failure(descriptor, LogLevel::kError, __LINE__,
                                       std::string("Unable to parse a message: ") + error.what());
                }
            }
        } catch (const std::exception& error) {
            log_client_failure(descriptor, LogLevel::kError, __LINE__,
                               std::string("Unable to receive a message: ") + error.what());
        }
    }
}

void Health_manager::handle_messages(Message_queue& received, Message_queue& replies)
{
    while (!received.empty()) {
        const auto record = received.front();
        // Taken off the queue before it is handled, so a message whose handler throws is not tried
        // again.
        received.pop_front();
        try {
            const auto type = record->message->get_message_type();
            std::string instance_id = record->message->instance_id();
            // The two status queries ask about an application that need not be the sender, so the
            // ID to look up comes from the query itself. Should the object not match its type, the
            // dynamic_cast throws and the message is dropped with a log entry.
            if (type == ipc::Message_type::supervision_status_query) {
                instance_id = dynamic_cast<const ipc::Supervision_status_query_msg&>(*record->message)
                                  .queried_instance_id();
            } else if (type == ipc::Message_type::application_global_status_query) {
                instance_id = dynamic_cast<const ipc::Application_global_status_query_msg&>(*record->message)
                                  .queried_instance_id();
            }
            std::shared_ptr<health_monitoring::Application> application;
            for (const auto& candidate : m_applications) {
                if (candidate->get_instance_id() == instance_id) {
                    application = candidate;
                    break;
                }
            }
            if (!application) {
                throw std::runtime_error("Cannot find application for instance_id " + instance_id);
            }
            auto handler = create_message_handler(type);
            if (!handler) {
                throw std::runtime_error("No handler for message type " + std::to_string(static_cast<int>(type)));
            }
            auto reply = handler->handle(record->message, *application);
            // A handler may return no reply, in which case nothing is sent for this message.
            if (reply) {
                replies.push_back(std::make_shared<Message_wrapper>(record->descriptor, std::move(reply)));
            }
        } catch (const std::exception& error) {
            // Anything a handler throws stays with its message: the cycle and
            // the other clients go on.
            log_client_failure(record->descriptor, LogLevel::kError, __LINE__,
                               std::string("Exception caught while handling the message: ") + error.what());
        }
    }
}

// Each reply gets one attempt: it is removed from the queue first, and a failure is logged without
// keeping it for the next cycle. One failed reply does not stop those after it.
void Health_manager::send_replies(Message_queue& replies)
{
    while (!replies.empty()) {
        const auto record = replies.front();
        replies.pop_front();
        try {
            const std::string text = record->message->serialize().dump();
            m_socket_handler->send_to(record->descriptor, text);
            phm_logger().log(LogLevel::kDebug, this_file, __LINE__, "Sent reply message to ", text);
        } catch (const exception::Socket_error& error) {
            log_client_failure(record->descriptor, LogLevel::kError, __LINE__,
                               std::string("Unable to send a reply message to application. ") + error.what());
        } catch (const nlohmann::json::exception& error) {
            phm_logger().log(LogLevel::kError, this_file, __LINE__, "Failed to handle a JSON message. ", error.what());
        } catch (const std::exception& error) {
            phm_logger().log(LogLevel::kError, this_file, __LINE__, "Exception caught while sending messages: ",
                             error.what());
        }
    }
}

// Hands out a shared copy, so the lock is held only for the copying. The caller can go on using
// the object while another thread drops or replaces the member.
std::shared_ptr<exec::Execution_manager_interface> Health_manager::execution_manager()
{
    std::lock_guard lock(m_mutex);
    return m_execution_manager;
}

void Health_manager::drop_execution_manager(const std::shared_ptr<exec::Execution_manager_interface>& lost)
{
    std::lock_guard lock(m_mutex);
    // Drops the connection only if it is still the one that failed. If a new one has been set in
    // the meantime, a late report about the old one leaves it alone.
    if (m_execution_manager == lost) {
        m_execution_manager.reset();
    }
}

void Health_manager::update_instance_state()
{
    const auto manager = execution_manager();
    if (manager == nullptr) {
        return;
    }
    try {
        // Handles every waiting event, not one per cycle, so several changes of the same
        // application are applied in the order they arrive.
        while (manager->is_event_waiting()) {
            const exec::Process_state_info event = manager->get_event();
            std::shared_ptr<health_monitoring::Application> application;
            for (const auto& candidate : m_applications) {
                if (candidate->get_instance_id() == event.instance_id) {
                    application = candidate;
                    break;
                }
            }
            if (!application) {
                phm_logger().log(LogLevel::kError, this_file, __LINE__, "Application instance '", event.instance_id,
                                 "' not found");
                continue;
            }
            switch (event.state) {
            case 1:
                // The application is reset only when the lowest warning bit is clear: warning_bits
                // 2 resets it, 3 does not. The reset comes before supervision is switched on.
                if ((event.warning_bits & 1U) == 0) {
                    application->reset();
                }
                application->set_supervision_enabled(true);
                break;
            case 2:
                application->set_supervision_enabled(true);
                break;
            case 3:
                application->set_supervision_enabled(false);
                break;
            case 4:
                // State 3 is what switches supervision off, so finding it still on here shows that
                // the usual step in between did not take effect.
                if (application->is_supervision_enabled()) {
                    phm_logger().log(LogLevel::kWarning, this_file, __LINE__,
                                     "The process state changed directly to 'terminated'.");
                }
                break;
            default:
                break;
            }
            // Logged before set_process_state(), while the application still returns its previous
            // state.
            phm_logger().log(LogLevel::kDebug, this_file, __LINE__, "Application instance '", event.instance_id,
                             "' state changed from ", application->get_process_state(), " to ", event.state);
            application->set_process_state(event.state);
        }
    } catch (const std::exception& error) {
        // The execution manager closed the connection (it restarted, or
        // dropped this subscriber) or the stream is out of step: without a
        // new connection healthd would stay blind to process states and
        // could deliver no recovery, so the connection loop makes one.
        phm_logger().log(LogLevel::kError, this_file, __LINE__, "Connection to EM lost (", error.what(),
                         "). Reconnecting.");
        drop_execution_manager(manager);
    } catch (...) {
        phm_logger().log(LogLevel::kError, this_file, __LINE__, "Connection to EM lost. Reconnecting.");
        drop_execution_manager(manager);
    }
}

void Health_manager::evaluate_applications()
{
    for (const auto& application : m_applications) {
        // An application with supervision off is skipped entirely: its rules are not evaluated
        // either, so they request no recovery.
        if (!application->is_supervision_enabled()) {
            continue;
        }
        // The order matters: cycles and status are brought up to date first, and the rules run
        // after them.
        application->update_supervision_cycles();
        application->update_application_status();
        application->evaluate_rules();
    }
}

// An existing connection is kept and the new manager is discarded; replacing one requires
// drop_execution_manager() first. m_mutex stays locked during request_event(), so other threads
// asking for the manager wait until the subscription is done or has thrown.
void Health_manager::set_execution_manager(std::unique_ptr<exec::Execution_manager_interface> manager)
{
    std::lock_guard lock(m_mutex);
    if (m_execution_manager || !manager) {
        return;
    }
    // Subscribed first: a proxy whose subscription failed is not kept, so
    // the connection loop tries again instead of staying connected but deaf.
    manager->request_event();
    m_execution_manager = std::move(manager);
}

bool Health_manager::has_execution_manager() { return execution_manager() != nullptr; }

void Health_manager::set_callback_server(std::shared_ptr<Phm_callback_server_interface> server)
{
    m_callback_server = std::move(server);
}

void Health_manager::set_watchdog_reset()
{
    phm_logger().log(LogLevel::kInfo, this_file, __LINE__, "set_watchdog_reset()");
    m_watchdog_reset.store(true);
}

void Health_manager::restart_instance(const std::string& instance_id)
{
    phm_logger().log(LogLevel::kInfo, this_file, __LINE__, "Restarting instance ", instance_id);
    queue_recovery({Recovery_request::Kind::restart, instance_id, {}});
}

void Health_manager::stop_instance(const std::string& instance_id)
{
    phm_logger().log(LogLevel::kInfo, this_file, __LINE__, "Stopping instance ", instance_id);
    queue_recovery({Recovery_request::Kind::stop, instance_id, {}});
}

void Health_manager::reset_platform()
{
    phm_logger().log(LogLevel::kInfo, this_file, __LINE__, "reset_platform()");
    // With no instance ID, all resets look alike to queue_recovery(), so at most one is waiting at
    // a time.
    queue_recovery({Recovery_request::Kind::reset, {}, {}});
}

// Without a server or connected clients the name is dropped; it is not kept for a client that
// connects later.
void Health_manager::callback(const std::string& name)
{
    if (m_callback_server && m_callback_server->has_clients()) {
        m_callback_server->send_callback(name);
    }
}

void Health_manager::queue_recovery(Recovery_request request)
{
    if (execution_manager() == nullptr) {
        // Not delivered: the action fails, so its rule tries again.
        throw std::runtime_error("Recovery request failed: no connection to the execution manager");
    }
    {
        std::lock_guard lock(m_recovery_mutex);
        // A request that is still waiting is not queued twice: a rule that
        // fires every cycle must not pile up requests behind a slow answer.
        const auto pending = std::find_if(m_recovery_queue.begin(), m_recovery_queue.end(), [&](const auto& queued) {
            return queued.kind == request.kind && queued.instance_id == request.instance_id;
        });
        // The report belongs to the action now running and may be null. When a request is merged,
        // its report joins the waiting one: two rules asking to restart the same instance give one
        // queue entry with two reports, and a failure reaches both. A request already being
        // delivered has left the queue, so asking again then adds a new entry.
        auto report = action::Delivery_report::current();
        if (pending != m_recovery_queue.end()) {
            if (report) {
                pending->reports.push_back(std::move(report));
            }
        } else {
            if (report) {
                request.reports.push_back(std::move(report));
            }
            m_recovery_queue.push_back(std::move(request));
        }
    }
    // The condition variable also serves wait_recovery_idle(), so waking a single waiter could
    // miss the recovery thread.
    m_recovery_changed.notify_all();
}

void Health_manager::recovery_thread()
{
    std::unique_lock lock(m_recovery_mutex);
    while (true) {
        m_recovery_changed.wait(lock, [this] { return m_recovery_stop || !m_recovery_queue.empty(); });
        // Stopping takes precedence over requests that are still queued.
        if (m_recovery_stop) {
            return;
        }
        Recovery_request request = std::move(m_recovery_queue.front());
        m_recovery_queue.pop_front();
        // Set before the lock is released; otherwise wait_recovery_idle() could see an empty queue
        // and return while the request is still being delivered.
        m_recovery_busy = true;
        lock.unlock();
        // Fetched for each request, because the connection may have been dropped or replaced since
        // it was queued. The lock is not held during delivery, so rules can go on queueing while
        // the answer is awaited.
        const auto manager = execution_manager();
        const std::string name =
            request.kind == Recovery_request::Kind::reset ? std::string("reset_platform") : request.instance_id;
        try {
            if (!manager) {
                throw std::runtime_error("no connection to the execution manager");
            }
            switch (request.kind) {
            case Recovery_request::Kind::restart:
                manager->restart_instance(request.instance_id);
                break;
            case Recovery_request::Kind::stop:
                manager->stop_instance(request.instance_id);
                break;
            case Recovery_request::Kind::reset:
                manager->reset_platform(reset_platform_timeout_ms);
                break;
            }
        } catch (const exec::Execution_manager_timeout_error& error) {
            // Sent, but the answer is late: the execution manager may still
            // carry it out, and sending it again could restart twice.
            phm_logger().log(LogLevel::kWarning, this_file, __LINE__, "Recovery request ", name,
                             " sent but not answered in time, not repeated: ", error.what());
        } catch (const std::exception& error) {
            // Refused or never delivered: not done, so the rule that asked
            // sees its condition again and retries.
            phm_logger().log(LogLevel::kError, this_file, __LINE__, "Recovery request ", name, " failed: ",
                             error.what());
            // Every action merged into this request is told of the failure, not just the one that
            // queued it first.
            for (const auto& report : request.reports) {
                report->mark_failed();
            }
        }
        lock.lock();
        m_recovery_busy = false;
        m_recovery_changed.notify_all();
    }
}

// Blocks until nothing is queued or being delivered. It also returns once the manager is stopping,
// when requests may remain undelivered.
void Health_manager::wait_recovery_idle()
{
    std::unique_lock lock(m_recovery_mutex);
    m_recovery_changed.wait(lock, [this] { return m_recovery_stop || (m_recovery_queue.empty() && !m_recovery_busy); });
}

} // namespace ara::phm
