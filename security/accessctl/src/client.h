#pragma once

// The one connection of the process to the access-management server. Used
// by the decision point's worker only; no lock. A dialog that fails or times
// out closes the connection, so an answer arriving late can never be taken as
// the answer to the next request.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>

#include "identifiers.h"

namespace nx::iam {

struct Client_settings {
    std::string socket_path = "/var/run/adaptive/telm1_iam/iam";
    // Only a server running as this user is believed.
    uid_t server_uid = 0;
    // The request and its whole answer end this long after the send began.
    std::chrono::milliseconds response_timeout{3000};
    // A server that accepts no connection (its backlog full) is given up
    // after this, as one that refuses it.
    std::chrono::milliseconds connect_timeout{1000};
    // An answer longer than this is not an answer.
    std::size_t max_response_size = 4096;

    // The defaults, with the server's user taken from NX_IAM_SERVER_UID when set.
    static Client_settings from_environment();
};

class Client {
public:
    explicit Client(Client_settings settings = Client_settings::from_environment());
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connect();
    // False when the request could not be built or written; true otherwise,
    // also when no connection could be made (get_response then answers error).
    bool send_request(std::unique_ptr<identifier::Identifier> identifier, std::unique_ptr<service::Service> service);
    Decision get_response();

    bool connected() const { return m_connected; }

private:
    void disconnect();
    bool server_is_trusted();
    // True once all of `text` went out by `deadline`.
    bool send_all(std::string_view text, std::chrono::steady_clock::time_point deadline);
    std::string read_until_nul();

    Client_settings m_settings;
    asio::io_context m_io;
    asio::local::stream_protocol::socket m_socket;
    bool m_connected = false;
    // Set by a request sent, taken by the read of its answer.
    std::optional<std::chrono::steady_clock::time_point> m_dialog_deadline;
};

} // namespace nx::iam
