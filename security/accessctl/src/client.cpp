/*
 * Carries one request and its answer at a time over a local stream socket to the access server,
 * which is believed only after the kernel reports the expected user for it. send_request connects
 * when needed, fixes one deadline and writes the text; get_response must follow it, as it spends
 * what is left of that deadline reading up to the NUL that ends an answer. m_connected ties the
 * two together: it is set after the user check and cleared by disconnect, so the request after a
 * failed dialog opens a fresh connection.
 */
#include "client.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include <asio/buffer.hpp>
#include <asio/error.hpp>

#include "nx/security/connect_within.h"
#include "nx/security/send_all.h"
#include "oz/plk/wait/poll_within.h"
#include "request_archive.h"

namespace nx::iam {

Client_settings Client_settings::from_environment()
{
    Client_settings settings;
    if (const char* text = std::getenv("NX_IAM_SERVER_UID"); text != nullptr && *text != '\0') {
        unsigned long value = 0;
        const char* end = text + std::strlen(text);
        const auto [last, error] = std::from_chars(text, end, value);
        // from_chars stops at the first character that is no digit. For "1000x" it yields 1000
        // with last short of end, so the text is refused; 4294967296 fits a 64-bit unsigned long
        // and fails the range test instead of wrapping to uid 0.
        if (error == std::errc{} && last == end && value <= static_cast<uid_t>(-1)) {
            settings.server_uid = static_cast<uid_t>(value);
        } else {
            // A mistyped setting must not widen whom we trust: keep root.
            Plugin_log::get_instance().LogError()
                << "Client_settings: ignoring NX_IAM_SERVER_UID that is not a user id: " << text;
        }
    }
    return settings;
}

Client::Client(Client_settings settings) : m_settings(std::move(settings)), m_socket(m_io)
{
    // A failure here is not fatal: m_connected stays false and the next send_request tries again.
    connect();
}

Client::~Client()
{
    std::error_code ignored;
    m_socket.close(ignored);
}

void Client::disconnect()
{
    // The error code overload keeps a failing close from throwing out of the error paths that call
    // this.
    std::error_code ignored;
    m_socket.close(ignored);
    m_connected = false;
}

bool Client::server_is_trusted()
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    // The kernel supplies these credentials, so the peer cannot choose them by what it sends. If
    // they cannot be read, the server counts as refused.
    if (::getsockopt(m_socket.native_handle(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
        Plugin_log::get_instance().LogError()
            << "Client::connect: cannot read the server's credentials: " << std::strerror(errno);
        return false;
    }
    if (credentials.uid != m_settings.server_uid) {
        Plugin_log::get_instance().LogError() << "Client::connect: server refused, it runs as uid "
                                              << static_cast<std::uint32_t>(credentials.uid) << " instead of "
                                              << static_cast<std::uint32_t>(m_settings.server_uid);
        return false;
    }
    return true;
}

bool Client::connect()
{
    // This flag tells what the last dialog left behind, not whether the server still lives: a
    // server gone since then is noticed by the next send or read.
    if (m_connected) {
        return true;
    }
    auto& log = Plugin_log::get_instance();
    log.LogDebug() << "Client::connect: socket path: " << m_settings.socket_path;
    std::error_code error;
    if (!m_socket.is_open()) {
        m_socket.open(asio::local::stream_protocol(), error);
    }
    if (!error) {
        const asio::local::stream_protocol::endpoint server(m_settings.socket_path);
        // The result is 0 or an errno value; as a system error code it shares the failure exit
        // below with a failed open.
        if (const int failure = nx::security::connect_within(m_socket.native_handle(), server.data(),
                                                             static_cast<socklen_t>(server.size()),
                                                             m_settings.connect_timeout)) {
            error = std::error_code(failure, std::system_category());
        }
    }
    if (error) {
        // Logged before the close, which overwrites error with its own result.
        log.LogError() << "Client::connect: Problem with connection. Error code: " << error.message();
        // A failed connect leaves the socket unusable for another attempt.
        m_socket.close(error);
        return false;
    }
    // Checked before m_connected is set, so no request text goes to a server of another user, and
    // repeated for each new connection, as a restarted server may run as someone else.
    if (!server_is_trusted()) {
        disconnect();
        return false;
    }
    m_connected = true;
    return true;
}

bool Client::send_request(std::unique_ptr<identifier::Identifier> identifier, std::unique_ptr<service::Service> service)
{
    auto& log = Plugin_log::get_instance();
    if (!connect()) {
        // The missing connection is reported by the read instead: get_response meets not_connected
        // and answers Decision::error, where false would make Check_task answer denied.
        return true;
    }
    try {
        // This throws before a byte is written, so the connection stays open and usable for the
        // next request.
        if (!identifier || !service) {
            throw std::invalid_argument("no identifier or service");
        }
        const std::string text = make_request_text(*identifier, *service);
        const auto* someip = dynamic_cast<const service::ServiceT<service::Service_someip>*>(service.get());
        const auto payload = someip->get_payload();
        if (const auto* posix =
                dynamic_cast<const identifier::IdentifierT<identifier::Identifier_posix>*>(identifier.get())) {
            const auto& id = posix->payload();
            log.LogDebug() << "Client::send_request: Posix request. Resource: " << payload->resource_id
                           << ", operation: " << payload->operation_id << ", uid: " << id.uid << ", pid: " << id.pid
                           << ", gid: " << id.gid;
        } else if (const auto* tcpip =
                       dynamic_cast<const identifier::IdentifierT<identifier::Identifier_tcpip>*>(identifier.get())) {
            const auto& id = tcpip->payload();
            log.LogDebug() << "Client::send_request: Tcpip request. Resource: " << payload->resource_id
                           << ", operation: " << payload->operation_id << ", ip: " << id.address.to_string()
                           << ", port: " << id.port;
        }
        // One deadline for the request and its answer: a server that stops
        // reading would otherwise hold the worker, and every decision queued
        // behind it, in a send without end.
        m_dialog_deadline = std::chrono::steady_clock::now() + m_settings.response_timeout;
        if (!send_all(text, *m_dialog_deadline)) {
            log.LogError() << "Client::send_request: error during send data to socket";
            // Part of the text may already have gone out. On a connection kept open the server
            // would read the next request as the rest of this one.
            disconnect();
            return false;
        }
        return true;
    } catch (const std::exception& error) {
        log.LogError() << "Client::send_request: " << error.what();
        return false;
    }
}

bool Client::send_all(std::string_view text, std::chrono::steady_clock::time_point deadline)
{
    const int socket = m_socket.native_handle();
    // Nothing by the deadline ends the request; a signal does not start the
    // wait again.
    const std::size_t sent = nx::security::send_all(
        socket, reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), [&] {
            // Each wait gets the same fixed deadline, so a text that goes out in pieces gains no
            // fresh allowance per piece.
            pollfd entry{socket, POLLOUT, 0};
            return oz::plk::wait::poll_until(&entry, 1, deadline) > 0;
        });
    return sent == text.size();
}

std::string Client::read_until_nul()
{
    if (!m_connected) {
        throw std::system_error(asio::error::not_connected);
    }
    using clock = std::chrono::steady_clock;
    // The deadline the request was sent under, when it was.
    const auto deadline = m_dialog_deadline.value_or(clock::now() + m_settings.response_timeout);
    // Taken once, so that a later read cannot inherit an expired deadline. With a timeout of 3000
    // ms and a send that took 200 ms, 2800 ms remain for the answer.
    m_dialog_deadline.reset();
    std::string received;
    char chunk[512];
    for (;;) {
        // The cast drops fractions, so less than one millisecond left counts as expired. The test
        // below also keeps a negative value from poll, which would wait without limit.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
        if (left.count() <= 0) {
            throw std::runtime_error("no answer within " + std::to_string(m_settings.response_timeout.count()) +
                                     " ms");
        }
        pollfd entry{m_socket.native_handle(), POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            throw std::system_error(errno, std::generic_category());
        }
        if (ready == 0) {
            // Time ran out or nearly so; the check at the top of the loop decides and throws.
            continue;
        }
        // poll also wakes for a hangup or a socket error; recv then tells which, by 0 or by errno.
        const ssize_t count = ::recv(m_socket.native_handle(), chunk, sizeof chunk, 0);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            throw std::system_error(errno, std::generic_category());
        }
        // The server closed before sending the NUL, so whatever was received so far is dropped as
        // incomplete.
        if (count == 0) {
            throw std::system_error(asio::error::eof);
        }
        const std::string_view piece(chunk, static_cast<std::size_t>(count));
        const auto nul = piece.find('\0');
        // Without a NUL in this chunk nul is npos, and substr takes the whole piece.
        received.append(piece.substr(0, nul));
        // Tested before the return, so an answer that ends in this chunk is held to the limit too.
        // With 4096, eight full chunks of 512 bytes pass and one more byte throws.
        if (received.size() > m_settings.max_response_size) {
            throw std::runtime_error("answer longer than " + std::to_string(m_settings.max_response_size) +
                                     " bytes");
        }
        if (nul != std::string_view::npos) {
            return received;
        }
    }
}

Decision Client::get_response()
{
    auto& log = Plugin_log::get_instance();
    try {
        const int decision = parse_response_text(read_until_nul());
        if (decision == 1) {
            return Decision::allowed;
        }
        if (decision == 0) {
            return Decision::denied;
        }
        // The answer was read up to its NUL and parsed, so the connection is kept although the
        // number means no decision.
        log.LogWarn() << "Client::get_response: Decision::error";
        return Decision::error;
    } catch (const std::exception& error) {
        log.LogError() << "Client::get_response: " << error.what();
        // After a timeout, a broken read or an unparsable text the rest of the answer may still
        // arrive; closing keeps it away from the next request.
        disconnect();
        return Decision::error;
    }
}

} // namespace nx::iam
