#include "ara/phm/ipc/asio_socket_handler.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

#include "ara/phm/errno_helpers.h"
#include "ara/phm/ipc/socket_wrapper.h"
#include "ara/phm/phm_logger.h"
#include "oz/plk/wait/poll_within.h"

namespace ara::phm::ipc {

namespace {

constexpr const char* this_file = "asio_socket_handler.cpp";
constexpr int listen_backlog = 128;

template <typename... Values>
void log(LogLevel level, int line, const Values&... values)
{
    phm_logger().log(level, this_file, line, values...);
}

// Cuts `bytes` at every terminator; what follows the last one stays in
// `partial` for the next read. A carry-over beyond the longest name is
// dropped, and so is the rest of that name up to its terminator
// (`discarding`), so a peer that never ends a name cannot grow it without
// limit.
std::vector<std::string> cut_messages(std::string& partial, bool& discarding, const char* bytes, std::size_t length)
{
    std::vector<std::string> messages;
    partial.append(bytes, length);
    std::size_t start = 0;
    for (std::size_t end; (end = partial.find(Asio_socket_handler::terminator, start)) != std::string::npos;) {
        if (discarding) {
            discarding = false;
        } else {
            messages.emplace_back(partial, start, end - start);
        }
        start = end + 1;
    }
    partial.erase(0, start);
    if (partial.size() > Asio_socket_handler::max_name_size) {
        if (!discarding) {
            log(LogLevel::kWarning, __LINE__, "Dropping a callback name longer than ",
                Asio_socket_handler::max_name_size, " bytes");
        }
        partial.clear();
        discarding = true;
    }
    return messages;
}

// Writes `data` to the descriptor without blocking, waiting for room until
// `deadline`; 0, or the error number. A peer left with part of a name is
// shut down: it would read the rest of it glued to the next one.
int write_whole(int descriptor, const std::string& data, std::chrono::steady_clock::time_point deadline)
{
    std::size_t written = 0;
    while (written < data.size()) {
        const ssize_t result =
            ::send(descriptor, data.data() + written, data.size() - written, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (result >= 0) {
            written += static_cast<std::size_t>(result);
            continue;
        }
        if (errno == EINTR) {
            continue;
        }
        int error_number = errno;
        if (error_number == EAGAIN || error_number == EWOULDBLOCK) {
            // Only what is left of the deadline: a signal that ends the
            // wait early neither fails the peer nor starts its time again.
            pollfd entry{descriptor, POLLOUT, 0};
            if (std::chrono::steady_clock::now() < deadline && oz::plk::wait::poll_until(&entry, 1, deadline) >= 0) {
                continue;
            }
            error_number = ETIMEDOUT;
        }
        if (written > 0) {
            ::shutdown(descriptor, SHUT_RDWR);
        }
        return error_number;
    }
    return 0;
}

} // namespace

Asio_socket_handler::Asio_socket_handler(const std::string& path, std::unique_ptr<asio::io_context>&& loop, bool server)
    : m_server(server),
      m_loop(loop ? std::shared_ptr<asio::io_context>(std::move(loop)) : std::make_shared<asio::io_context>()),
      m_path(path)
{
    // The endpoint refuses a path that does not fit with its terminating zero.
    m_endpoint = std::make_unique<asio::local::stream_protocol::endpoint>(path);
    m_pending_socket = std::make_unique<Stream_socket>(*m_loop);
    if (!m_server) {
        log(LogLevel::kDebug, __LINE__, "Asio client socket handler created");
        return;
    }
    if (::unlink(path.c_str()) == -1 && errno != ENOENT) {
        throw std::runtime_error("Unable to unlink '" + path + "': " + get_errno_string());
    }
    try {
        m_acceptor = std::make_unique<asio::local::stream_protocol::acceptor>(*m_loop);
        m_acceptor->open(m_endpoint->protocol());
        m_acceptor->set_option(asio::socket_base::reuse_address(true));
        m_acceptor->bind(*m_endpoint);
        m_acceptor->listen(listen_backlog);
    } catch (const std::system_error& error) {
        throw std::runtime_error("Error while creating acceptor: " + path + ". " + error.what());
    }
    log(LogLevel::kDebug, __LINE__, "Asio server socket handler created");
}

Asio_socket_handler::~Asio_socket_handler()
{
    m_valid = false;
    try {
        if (m_server && m_acceptor) {
            std::error_code ignored;
            m_acceptor->cancel(ignored);
            m_acceptor->close(ignored);
        }
        stop();
        close();
        m_loop->stop();
    } catch (const std::exception&) {
        // Nothing can be done about a socket that does not close now.
    }
}

// ---- connecting and accepting

void Asio_socket_handler::accept_asynchronous(bool repeat)
{
    if (m_loop->stopped() || !m_valid) {
        return;
    }
    if (!m_server) {
        throw std::runtime_error("Attempting to accept connections from client-side");
    }
    if (!m_acceptor || !m_endpoint) {
        throw std::runtime_error("This server socket handler is invalid: Connections will not be accepted");
    }
    std::lock_guard lock(m_mutex);
    m_status = Connection_status::accepting;
    m_acceptor->async_accept(*m_pending_socket, [weak = weak_from_this(), repeat](const std::error_code& error) {
        const auto self = weak.lock();
        if (!self) {
            return;
        }
        log(LogLevel::kDebug, __LINE__, "New connection accepted");
        self->socket_connected(error, repeat);
    });
}

void Asio_socket_handler::take_pending_socket()
{
    if (m_valid && m_pending_socket->is_open()) {
        m_connections.push_back(std::make_shared<Connection>(std::move(*m_pending_socket)));
        m_pending_socket = std::make_unique<Stream_socket>(*m_loop);
        m_status = Connection_status::connected;
    }
}

void Asio_socket_handler::socket_connected(const std::error_code& error, bool repeat)
{
    if (!error) {
        std::lock_guard lock(m_mutex);
        take_pending_socket();
    }
    // After a failed accept too, but not once the acceptor is gone.
    if (repeat && error != asio::error::operation_aborted) {
        accept_asynchronous(true);
    }
}

void Asio_socket_handler::connect(const bool& receiving, Receive_callback callback)
{
    if (m_server) {
        throw std::runtime_error("Attempting to initiate a connection from server-side");
    }
    {
        std::lock_guard lock(m_mutex);
        if (!m_loop || !m_endpoint || !m_pending_socket) {
            throw std::runtime_error("This client socket handler is not valid: Connection will not be made");
        }
        m_status = Connection_status::connecting;
        log(LogLevel::kInfo, __LINE__, "Connecting to socket");
        if (const std::error_code error = connect_pending_socket()) {
            m_status = Connection_status::not_connected;
            std::error_code ignored;
            m_pending_socket->close(ignored);
            throw std::runtime_error(std::string("Asio_socket_handler unable to connect the socket: connect: ") +
                                     error.message());
        }
        // In the same step: a connect on another thread meanwhile finds a
        // fresh pending socket, not this one half handed over.
        take_pending_socket();
    }
    log(LogLevel::kDebug, __LINE__, "Server connected");
    if (receiving && callback) {
        receive_asynchronous(receiving, std::move(callback));
    }
}

std::error_code Asio_socket_handler::connect_pending_socket()
{
    // Not asio's connect: it waits for as long as the listener's backlog
    // stays full, and it would take the EAGAIN of a non-blocking UNIX socket
    // for a connect in progress. Non-blocking for the connect alone; the
    // socket is used as asio made it afterwards.
    std::error_code error;
    m_pending_socket->open(m_endpoint->protocol(), error);
    if (error) {
        return error;
    }
    Socket_wrapper wrapper;
    const int descriptor = m_pending_socket->native_handle();
    int on = 1;
    int off = 0;
    if (wrapper.fcntl(descriptor, O_NONBLOCK, &on) == -1) {
        return {errno, std::system_category()};
    }
    if (const int error_number = connect_within_limit(wrapper, descriptor, m_endpoint->data(),
                                                      static_cast<socklen_t>(m_endpoint->size()));
        error_number != 0) {
        return {error_number, std::system_category()};
    }
    if (wrapper.fcntl(descriptor, O_NONBLOCK, &off) == -1) {
        return {errno, std::system_category()};
    }
    return {};
}

// ---- sending

bool Asio_socket_handler::write_to(Connection& connection, const std::string& data,
                                   std::chrono::steady_clock::time_point deadline, std::error_code& error)
{
    int descriptor = -1;
    {
        std::unique_lock lock(connection.use);
        // One writer at a time: two names written at once would interleave
        // their bytes. The wait counts against this send's own time; a peer
        // that took nothing of the name before it is not waited for longer.
        if (!connection.turn_free.wait_until(lock, deadline,
                                             [&] { return !connection.writing || connection.closing; })) {
            error = std::make_error_code(std::errc::timed_out);
            return false;
        }
        if (connection.closing || !connection.socket.is_open()) {
            error = asio::error::bad_descriptor;
            return false;
        }
        connection.writing = true;
        ++connection.users;
        descriptor = connection.socket.native_handle();
    }
    const int error_number = write_whole(descriptor, data, deadline);
    {
        std::lock_guard lock(connection.use);
        connection.writing = false;
    }
    connection.turn_free.notify_one();
    end_use(connection);
    error = error_number == 0 ? std::error_code() : std::error_code(error_number, std::system_category());
    return error_number == 0;
}

void Asio_socket_handler::end_use(Connection& connection)
{
    bool close_now = false;
    {
        std::lock_guard lock(connection.use);
        close_now = --connection.users == 0 && connection.closing;
    }
    if (close_now) {
        finish_close(connection);
    }
}

bool Asio_socket_handler::send(const std::pair<Stream_socket*, std::string>& message, std::error_code& error)
{
    const std::string data = message.second + terminator;
    const auto deadline = std::chrono::steady_clock::now() + m_send_time_limit;
    if (message.first != nullptr) {
        log(LogLevel::kDebug, __LINE__, "Sending message to one socket: ", data);
        std::shared_ptr<Connection> listed;
        {
            std::lock_guard lock(m_mutex);
            for (const auto& connection : m_connections) {
                if (&connection->socket == message.first) {
                    listed = connection;
                }
            }
        }
        if (listed) {
            return write_to(*listed, data, deadline, error);
        }
        // A socket of the list's user (taken over, released): its own.
        if (!message.first->is_open()) {
            error = asio::error::bad_descriptor;
            return false;
        }
        const int error_number = write_whole(message.first->native_handle(), data, deadline);
        error = error_number == 0 ? std::error_code() : std::error_code(error_number, std::system_category());
        return error_number == 0;
    }
    log(LogLevel::kDebug, __LINE__, "Sending message to all sockets: ", data);
    // A copy: accepting and removing go on while a peer that does not read
    // holds this broadcast up.
    std::vector<std::shared_ptr<Connection>> connections;
    {
        std::lock_guard lock(m_mutex);
        connections = m_connections;
    }
    bool all = true;
    error.clear();
    for (const auto& connection : connections) {
        std::error_code failed;
        if (write_to(*connection, data, deadline, failed)) {
            continue;
        }
        // It would never get this name whole, nor later ones in order: the
        // peers after it get it all the same.
        log(LogLevel::kDebug, __LINE__, "Dropping a peer that did not take a message: ", failed.message());
        drop_connection(connection);
        if (all) {
            error = failed;
        }
        all = false;
    }
    return all;
}

bool Asio_socket_handler::send(const std::string& message, std::error_code& error)
{
    return send(std::pair<Stream_socket*, std::string>(nullptr, message), error);
}

bool Asio_socket_handler::send(const std::vector<std::pair<Stream_socket*, std::string>>& messages,
                               std::error_code& error)
{
    for (const auto& message : messages) {
        if (!send(message, error)) {
            return false;
        }
    }
    return true;
}

// ---- receiving

std::vector<std::pair<Stream_socket*, std::string>> Asio_socket_handler::receive(bool blocking, std::error_code& error)
{
    std::vector<std::pair<Stream_socket*, std::string>> received;
    // A copy, and every read outside the locks: a blocking read of a peer
    // that sends nothing would otherwise hold up accepting, counting, every
    // broadcast and the close that could end it.
    std::vector<std::shared_ptr<Connection>> connections;
    {
        std::lock_guard lock(m_mutex);
        connections = m_connections;
    }
    for (const auto& connection : connections) {
        {
            std::lock_guard use(connection->use);
            if (connection->closing || connection->reading || !connection->socket.is_open()) {
                continue;
            }
            if (!blocking) {
                std::error_code available_error;
                if (connection->socket.available(available_error) == 0 || available_error) {
                    continue;
                }
            }
            connection->reading = true;
            ++connection->users;
        }
        const std::size_t length = connection->socket.read_some(asio::buffer(connection->buffer), error);
        std::vector<std::string> messages;
        if (length != 0) {
            messages = cut_messages(connection->partial, connection->discarding, connection->buffer.data(), length);
        }
        {
            std::lock_guard use(connection->use);
            connection->reading = false;
        }
        end_use(*connection);
        if (length == 0) {
            continue;
        }
        log(LogLevel::kDebug, __LINE__, "Data received from socket");
        for (auto& message : messages) {
            received.emplace_back(&connection->socket, std::move(message));
        }
    }
    log(LogLevel::kDebug, __LINE__, "Messages received: ", received.size());
    return received;
}

void Asio_socket_handler::receive_asynchronous(const bool& receiving, Receive_callback callback)
{
    m_receiving = receiving;
    if (m_loop->stopped()) {
        m_loop->restart();
    }
    std::lock_guard lock(m_mutex);
    m_receive_callback = std::move(callback);
    log(LogLevel::kDebug, __LINE__, "Asynchronously reading every socket");
    for (const auto& connection : m_connections) {
        receive_asynchronous(connection);
    }
}

void Asio_socket_handler::receive_asynchronous(const std::shared_ptr<Connection>& connection)
{
    std::lock_guard use(connection->use);
    if (m_loop->stopped() || connection->closing || !connection->socket.is_open()) {
        return;
    }
    connection->socket.async_read_some(
        asio::buffer(connection->buffer),
        [weak = weak_from_this(), connection](const std::error_code& error, std::size_t length) {
            auto messages = cut_messages(connection->partial, connection->discarding, connection->buffer.data(), length);
            if (!messages.empty()) {
                log(LogLevel::kDebug, __LINE__, messages.size(), " messages read");
            }
            if (const auto self = weak.lock()) {
                self->handle_receive_error(error, connection, std::move(messages));
            }
        });
}

void Asio_socket_handler::remove_connection(const std::shared_ptr<Connection>& connection)
{
    {
        std::lock_guard lock(m_mutex);
        std::erase(m_connections, connection);
        if (m_connections.empty()) {
            m_status = Connection_status::not_connected;
        }
    }
    // Outside the list's lock: a broadcast that writes to it meanwhile
    // closes it when it is done.
    begin_close(*connection);
}

void Asio_socket_handler::drop_connection(const std::shared_ptr<Connection>& connection)
{
    {
        std::lock_guard lock(connection->use);
        if (!connection->closing && connection->socket.is_open()) {
            ::shutdown(connection->socket.native_handle(), SHUT_RDWR);
        }
    }
    std::lock_guard lock(m_mutex);
    std::erase(m_connections, connection);
    if (m_connections.empty() && m_status == Connection_status::connected) {
        m_status = Connection_status::not_connected;
    }
}

void Asio_socket_handler::begin_close(Connection& connection)
{
    {
        std::lock_guard lock(connection.use);
        if (connection.closing) {
            return;
        }
        connection.closing = true;
        connection.turn_free.notify_all();
        if (connection.users > 0) {
            if (connection.socket.is_open()) {
                ::shutdown(connection.socket.native_handle(), SHUT_RDWR);
            }
            return;
        }
    }
    finish_close(connection);
}

void Asio_socket_handler::finish_close(Connection& connection)
{
    std::error_code ignored;
    connection.socket.shutdown(asio::socket_base::shutdown_both, ignored);
    connection.socket.close(ignored);
}

void Asio_socket_handler::handle_receive_error(const std::error_code& error,
                                               const std::shared_ptr<Connection>& connection,
                                               std::vector<std::string> messages)
{
    // A peer that closed with names still unread ends with a reset rather
    // than the end of its stream: gone all the same, and kept it would fail
    // every later broadcast.
    const bool end_of_stream = error == asio::error::eof || error == asio::error::connection_reset;
    if (end_of_stream) {
        log(LogLevel::kDebug, __LINE__, "Client disconnected");
        if (!connection->partial.empty()) {
            log(LogLevel::kDebug, __LINE__, "Dropped an unterminated message at the end of the stream");
            connection->partial.clear();
        }
        remove_connection(connection);
    }
    if (m_loop->stopped()) {
        return;
    }
    Receive_callback callback;
    {
        std::lock_guard lock(m_mutex);
        callback = m_receive_callback;
    }
    // A copy: the callback may replace the stored one, or release the handler.
    callback(error, std::move(messages), &connection->socket);
    {
        std::lock_guard lock(m_delivered_mutex);
        ++m_delivered;
    }
    m_delivered_changed.notify_all();
    if (!error && m_receiving) {
        receive_asynchronous(connection);
    }
}

bool Asio_socket_handler::wait_for_receive(std::uint64_t timeout_ns)
{
    std::unique_lock lock(m_delivered_mutex);
    const std::uint64_t before = m_delivered;
    return m_delivered_changed.wait_for(lock, std::chrono::nanoseconds(timeout_ns),
                                        [&] { return m_delivered != before; });
}

// ---- queries

Connection_status Asio_socket_handler::connection_status() const
{
    std::lock_guard lock(m_mutex);
    return m_status;
}

std::size_t Asio_socket_handler::sockets_connected()
{
    std::lock_guard lock(m_mutex);
    // A socket its user closed or released through get_socket_ptr is no
    // longer connected, and would otherwise stay in the list for ever.
    std::erase_if(m_connections, [](const auto& connection) {
        std::lock_guard use(connection->use);
        return connection->closing || !connection->socket.is_open();
    });
    if (m_connections.empty() && m_status == Connection_status::connected) {
        m_status = Connection_status::not_connected;
    }
    return m_connections.size();
}

Stream_socket* Asio_socket_handler::get_socket_ptr(unsigned int index)
{
    std::lock_guard lock(m_mutex);
    const char* problem = nullptr;
    if (m_connections.empty()) {
        problem = "No sockets are connected";
    } else if (index >= m_connections.size()) {
        problem = "Socket number is out of range";
    }
    if (problem != nullptr) {
        log(LogLevel::kError, __LINE__, problem);
        throw std::runtime_error(problem);
    }
    return &m_connections[index]->socket;
}

// ---- running

std::size_t Asio_socket_handler::run_loop(const std::function<std::size_t()>& run)
{
    if (m_loop->stopped()) {
        m_loop->restart();
    }
    try {
        return run();
    } catch (const std::system_error& error) {
        log(LogLevel::kError, __LINE__, "Unable to run socket handler: ", error.what());
        throw std::runtime_error(error.what());
    }
}

std::size_t Asio_socket_handler::run()
{
    return run_loop([this] { return m_loop->run(); });
}

std::size_t Asio_socket_handler::run_nonblocking()
{
    return run_loop([this] { return m_loop->poll(); });
}

std::size_t Asio_socket_handler::run_once()
{
    return run_loop([this] { return m_loop->run_one(); });
}

void Asio_socket_handler::run_asynchronous()
{
    if (*m_run_thread_active) {
        return;
    }
    if (m_run_thread && m_run_thread->joinable()) {
        // An earlier run thread that ended on its own.
        m_run_thread->join();
    }
    if (m_loop->stopped()) {
        m_loop->restart();
    }
    create_context_run_thread();
}

void Asio_socket_handler::create_context_run_thread()
{
    auto active = std::make_shared<std::atomic<bool>>(true);
    m_run_thread_active = active;
    std::promise<void> done;
    m_run_thread_done = done.get_future().share();
    // The thread holds what it touches, so it may outlive the handler.
    m_run_thread = std::make_unique<std::thread>([loop = m_loop, active, done = std::move(done)]() mutable {
        try {
            loop->run();
        } catch (const std::system_error& error) {
            log(LogLevel::kError, __LINE__, "Unable to run socket handler: ", error.what());
        }
        *active = false;
        done.set_value();
    });
}

// ---- ending

void Asio_socket_handler::stop()
{
    log(LogLevel::kDebug, __LINE__, "Stopping socket handler");
    m_receiving = false;
    m_loop->stop();
    if (m_run_thread && m_run_thread->joinable()) {
        if (m_run_thread->get_id() == std::this_thread::get_id()) {
            // Called from a callback on the run thread: it ends when the
            // callback returns; joining here would wait for ourselves.
            m_run_thread->detach();
        } else if (m_run_thread_done.wait_for(m_stop_time_limit) == std::future_status::ready) {
            // The loop stops after the handler under way: only a callback
            // that is still running keeps it.
            m_run_thread->join();
        } else {
            // A callback that waits for something of the caller's (a lock
            // it holds) would never return while stop() waits for it. The
            // thread holds what it touches and ends when the callback does.
            log(LogLevel::kWarning, __LINE__, "A callback still runs after ", m_stop_time_limit.count(),
                " ms; the run thread is left to end on its own");
            m_run_thread->detach();
        }
    }
}

void Asio_socket_handler::reset()
{
    log(LogLevel::kDebug, __LINE__, "Resetting socket handler");
    m_receiving = false;
    m_loop->restart();
}

void Asio_socket_handler::close()
{
    log(LogLevel::kDebug, __LINE__, "Closing all sockets");
    std::lock_guard lock(m_mutex);
    auto close_one = [](Stream_socket& socket) {
        std::error_code error;
        socket.cancel(error);
        if (error) {
            throw std::system_error(error, "cancel");
        }
        socket.shutdown(asio::socket_base::shutdown_both, error);
        // A peer that has gone already is what closing is for.
        if (error && error != asio::error::not_connected) {
            throw std::system_error(error, "shutdown");
        }
        socket.close(error);
        if (error) {
            throw std::system_error(error, "close");
        }
    };
    if (m_pending_socket && m_pending_socket->is_open()) {
        close_one(*m_pending_socket);
    }
    for (const auto& connection : m_connections) {
        std::lock_guard use(connection->use);
        if (connection->closing) {
            continue;
        }
        connection->closing = true;
        connection->turn_free.notify_all();
        if (connection->users > 0) {
            // A send or a receive uses it: woken by the shutdown, it closes it.
            if (connection->socket.is_open()) {
                ::shutdown(connection->socket.native_handle(), SHUT_RDWR);
            }
        } else if (connection->socket.is_open()) {
            close_one(connection->socket);
        }
    }
    m_connections.clear();
}

} // namespace ara::phm::ipc
