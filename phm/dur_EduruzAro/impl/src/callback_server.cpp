/*
 * Accepts callback clients on a Unix domain socket and sends them the names of callbacks. One
 * constructor opens a listener of its own, which run_nonblocking polls; the other relies on an
 * asio handler, whose connections are taken over from it. Both ways lead through add_client, which
 * identifies the peer, takes a place for it and puts it into m_clients. From then on m_clients
 * owns the descriptor, until the client leaves, is evicted, fails a send or the server stops.
 * Nothing here locks these lists, so the calls have to come one after another.
 */
#include "callback_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "ara/phm/errno_helpers.h"
#include "ara/phm/phm_logger.h"

namespace ara::phm {

namespace {
constexpr const char* this_file = "phm_callback_server";
}

Phm_callback_server::Phm_callback_server(std::string path, int group,
                                         std::unique_ptr<ipc::Socket_wrapper_interface> sockets)
    : m_sockets(sockets ? std::move(sockets) : std::make_unique<ipc::Socket_wrapper>()), m_path(std::move(path))
{
    // A socket file left over at this path would make bind fail with EADDRINUSE. That there is
    // none is the normal case and no error.
    if (::unlink(m_path.c_str()) == -1 && errno != ENOENT) {
        throw std::runtime_error("Unable to unlink '" + m_path + "': " + get_errno_string());
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Throws in each case. It closes the listener itself because the destructor does not run for a
    // constructor that throws. The error comes in by value, read from errno before close can
    // overwrite it.
    const auto fail = [this](int error) {
        if (m_listener != -1) {
            ::close(m_listener);
            m_listener = -1;
        }
        throw std::runtime_error("Error while creating acceptor: " + m_path + ". " + errno_to_string(error));
    };
    // The terminating null has to fit as well: where sun_path has 108 bytes, as on Linux, a path
    // may have 107.
    if (m_path.size() >= sizeof(address.sun_path)) {
        fail(ENAMETOOLONG);
    }
    std::memcpy(address.sun_path, m_path.c_str(), m_path.size() + 1);
    m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_listener == -1) {
        fail(errno);
    }
    if (::bind(m_listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == -1) {
        fail(errno);
    }
    // Done between bind and listen: until listen is called a connect is refused, so no client gets
    // in under the earlier owner and mode. A uid of -1 leaves the owner unchanged, and a negative
    // group skips the whole step.
    if (group >= 0 && (::chown(m_path.c_str(), static_cast<uid_t>(-1), static_cast<gid_t>(group)) == -1 ||
                       ::chmod(m_path.c_str(), 0660) == -1)) {
        fail(errno);
    }
    if (::listen(m_listener, listen_backlog) == -1) {
        fail(errno);
    }
}

Phm_callback_server::Phm_callback_server(std::shared_ptr<ipc::Asio_socket_handler_interface> handler)
    : m_handler(std::move(handler))
{
    // A null handler stands for one on the default path. Either way it must be in server mode
    // before accepting is started.
    if (!m_handler) {
        m_handler = std::make_shared<ipc::Asio_socket_handler>(default_path, std::make_unique<asio::io_context>(),
                                                              true);
    }
    if (!m_handler->is_server()) {
        throw std::runtime_error("Asio_socket_handler is not in server mode.");
    }
    m_path = m_handler->get_path();
    m_handler->accept_asynchronous(true);
}

Phm_callback_server::~Phm_callback_server() { stop(); }

// Takes over the descriptor: it is either closed here or kept in m_clients, so the caller must not
// use it afterwards. Only a client that is kept raises the count.
void Phm_callback_server::add_client(int client, std::size_t& accepted)
{
    const auto peer = peer_of(client);
    if (!peer) {
        m_peer_log.failure(peer, LogLevel::kWarning, this_file, __LINE__,
                           "Callback client refused: its credentials are unknown.");
        ::close(client);
        return;
    }
    auto admission = m_places.take(*peer);
    log_admission(admission, *peer, m_places.limits(), this_file, __LINE__, "Callback client refused",
                  "Closing the oldest callback client");
    if (!admission) {
        ::close(client);
        return;
    }
    if (admission.evict) {
        // The evicted client's callback only notes its descriptor, and the closing follows at
        // once. Were it put off, the number could be given to a new connection, which would then
        // be closed in its stead.
        admission.evict();
        close_evicted();
    }
    // Must not erase from m_clients directly: the client's entry holds the very place whose
    // callback is running.
    admission.place->on_evict([this, client] { m_evicted.push_back(client); });
    m_clients.push_back({client, peer, std::move(*admission.place)});
    ++accepted;
}

void Phm_callback_server::close_evicted()
{
    // The list is emptied before the loop. A descriptor no longer found in m_clients has been
    // closed already and is passed over.
    for (const int descriptor : std::exchange(m_evicted, {})) {
        const auto found = std::find_if(m_clients.begin(), m_clients.end(),
                                        [&](const Client& client) { return client.descriptor == descriptor; });
        if (found != m_clients.end()) {
            ::close(descriptor);
            m_clients.erase(found);
        }
    }
}

std::size_t Phm_callback_server::take_over_handler_connections()
{
    // Also from has_clients() while sending: a client that comes while its
    // process's (or user's) gone clients are still counted would be refused
    // for holders that have left.
    reap_gone_clients();
    std::size_t accepted = 0;
    try {
        // A socket taken (or closed) leaves the handler's list at its next
        // count; until then the indices stay, as only this thread counts.
        const std::size_t count = m_handler->sockets_connected();
        for (unsigned int index = 0; index < count; ++index) {
            ipc::Stream_socket* socket = m_handler->get_socket_ptr(index);
            std::error_code error;
            const int client = socket->release(error);
            if (error) {
                phm_logger().log(LogLevel::kError, this_file, __LINE__, "Unable to take a callback client: ",
                                 error.message());
                socket->close(error);
                continue;
            }
            add_client(client, accepted);
        }
        // Counting again makes the handler drop the sockets released above, so that they are not
        // met at the next call.
        m_handler->sockets_connected();
    } catch (const std::exception& error) {
        phm_logger().log(LogLevel::kError, this_file, __LINE__, "Unable to take a callback client: ", error.what());
    }
    return accepted;
}

// More than a query: with a handler it first takes over waiting connections and drops clients that
// have gone. With the server's own listener it accepts nothing, so new clients show up only after
// run_nonblocking.
bool Phm_callback_server::has_clients()
{
    if (m_handler) {
        take_over_handler_connections();
    }
    return !m_clients.empty();
}

void Phm_callback_server::run_asynchronous()
{
    if (m_handler) {
        m_handler->run_asynchronous();
    } else {
        // The listener has no background mode, so this is a single pass that has to be repeated to
        // admit later clients.
        run_nonblocking();
    }
}

void Phm_callback_server::reap_gone_clients()
{
    if (m_clients.empty()) {
        return;
    }
    std::vector<pollfd> entries;
    entries.reserve(m_clients.size());
    for (const auto& client : m_clients) {
        entries.push_back({client.descriptor, POLLRDHUP, 0});
    }
    // A timeout of 0 never waits. If nothing has happened, or poll fails, the clients are all
    // kept.
    if (::poll(entries.data(), entries.size(), 0) <= 0) {
        return;
    }
    // Clients never write, so an end of their stream means they have gone:
    // without this an application that exits between two callbacks would
    // keep its place, and enough of them would lock new clients out.
    std::vector<Client> kept;
    kept.reserve(m_clients.size());
    // entries and m_clients run in parallel by index, so m_clients must not change before the loop
    // is over.
    for (std::size_t index = 0; index < entries.size(); ++index) {
        if ((entries[index].revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0) {
            kept.push_back(std::move(m_clients[index]));
            continue;
        }
        phm_logger().log(LogLevel::kDebug, this_file, __LINE__, "Callback client ", entries[index].fd, " has gone.");
        ::close(entries[index].fd);
    }
    // The entries of the departed clients are destroyed here, and with them the places they held.
    m_clients = std::move(kept);
}

std::size_t Phm_callback_server::run_nonblocking()
{
    std::size_t accepted = 0;
    if (m_handler) {
        try {
            m_handler->run_nonblocking();
        } catch (const std::exception& error) {
            phm_logger().log(LogLevel::kError, this_file, __LINE__, "Unable to accept a callback client: ",
                             error.what());
        }
        return take_over_handler_connections();
    }
    reap_gone_clients();
    // The bound keeps a steady flow of connections from holding the caller. An interrupted or
    // aborted accept uses up a try but goes on, an empty queue ends the loop silently, and another
    // error is logged and ends it.
    for (std::size_t tries = 0; m_listener != -1 && tries < accepts_per_call; ++tries) {
        // Close-on-exec, and blocking: every send is made with MSG_DONTWAIT,
        // as for the connections taken over from an asio handler.
        const int client = m_sockets->accept(m_listener, nullptr, nullptr);
        if (client == -1) {
            const int error = m_sockets->get_errno();
            if (error != EAGAIN && error != EWOULDBLOCK && error != EINTR && error != ECONNABORTED) {
                phm_logger().log(LogLevel::kError, this_file, __LINE__, "Unable to accept a callback client: ",
                                 errno_to_string(error));
            }
            if (error == EINTR || error == ECONNABORTED) {
                continue;
            }
            break;
        }
        add_client(client, accepted);
    }
    return accepted;
}

// Returns true only if there was a client and each one took the whole message. A failing client is
// dropped and the others are still served.
bool Phm_callback_server::send_callback(const std::string& name)
{
    if (!has_clients()) {
        return false;
    }
    const std::string message = name + terminator;
    bool all = true;
    for (auto client = m_clients.begin(); client != m_clients.end();) {
        const ssize_t sent =
            ::send(client->descriptor, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        // A partial send counts as a failure: if 4 of 10 bytes went out, the next callback's name
        // would run on from the cut one. The client is therefore dropped.
        if (sent == static_cast<ssize_t>(message.size())) {
            ++client;
            continue;
        }
        const int error = sent == -1 ? errno : 0;
        m_peer_log.failure(client->peer, LogLevel::kWarning, this_file, __LINE__,
                           "Dropping callback client " + std::to_string(client->descriptor) + ": " +
                               (sent == -1 ? errno_to_string(error) : std::string("it does not read its callbacks")));
        ::close(client->descriptor);
        client = m_clients.erase(client);
        all = false;
    }
    return all;
}

// Exceptions of the handler are logged and not passed on, because the destructor calls this and
// one escaping from there would end the process. The clients are closed even then.
void Phm_callback_server::stop()
{
    if (m_handler) {
        try {
            m_handler->stop();
            m_handler->close();
        } catch (const std::exception& error) {
            phm_logger().log(LogLevel::kError, this_file, __LINE__, "Unable to close the callback socket handler: ",
                             error.what());
        }
    }
    for (const auto& client : m_clients) {
        ::close(client.descriptor);
    }
    m_clients.clear();
    if (m_listener != -1) {
        ::close(m_listener);
        // Marks the listener as gone, so a second stop does not close the number again and
        // run_nonblocking accepts nothing more.
        m_listener = -1;
    }
}

} // namespace ara::phm
