#pragma once

// Either end of the health socket: a UNIX stream socket carrying frames of an
// 8-byte length in host order followed by 1 to 8192 bytes of message text.
//
// Server mode binds and listens at construction, accepts clients and reads
// and writes frames per client descriptor; client mode connects on first
// use, and again on the first use after its connection broke or the server
// closed it (a message not yet begun when the server had closed goes on
// the new connection). A client's connect waits at most 1 s for a place in
// a full backlog. Every socket is non-blocking; only the poll calls wait.
//
// Receiving keeps one state per descriptor (length bytes and payload bytes
// received so far), so a frame that arrives in pieces is completed only by
// the bytes of its own peer. A peer whose stream can no longer be followed
// (a length above the limit, a frame the caller cannot parse, a reply the
// peer could not take at once, a send that left half a frame) is shut down: its descriptor then polls as hung up and
// `remove_closed_sockets` closes it. A hung-up descriptor with bytes still
// queued is left open until they have been read, so a peer's last message
// is not lost.
//
// Not thread-safe: callers use one handler from one thread at a time.

#include <sys/un.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ara/phm/ipc/socket_wrapper.h"

namespace ara::phm::ipc {

class Socket_handler {
public:
    Socket_handler(std::unique_ptr<Socket_wrapper_interface>&& wrapper, std::string path, bool server);
    ~Socket_handler();
    Socket_handler(const Socket_handler&) = delete;
    Socket_handler& operator=(const Socket_handler&) = delete;

    std::string path() const { return m_path; }
    bool is_server() const { return m_server; }
    bool is_connected() const { return m_socket != -1; }
    std::size_t get_max_message_size() const { return max_message_size; }
    std::uint32_t get_connections() const { return m_connections; }
    std::uint32_t get_maximum_connections() const { return maximum_connections; }

    // Client side. Time-outs in microseconds.
    void send_message(const std::string& message);
    std::string receive(unsigned int timeout_us);

    // Server side. `accept` and `receive_from` take microseconds (0: no
    // waiting), the two polls milliseconds.
    int accept(unsigned int timeout_us);
    int poll_sockets(std::vector<int>& descriptors, unsigned int timeout_ms);
    int remove_closed_sockets(std::vector<int>& descriptors, unsigned int timeout_ms);
    std::string receive_from(int descriptor, unsigned int timeout_us);
    // Never waits: a peer that cannot take the whole frame at once is
    // dropped (see drop_connection) and Socket_error is thrown.
    void send_to(int descriptor, const std::string& message);

    // Ends the conversation with a peer whose stream cannot be followed any
    // more (for instance a frame that does not parse): shuts the connection
    // down, discards what is queued and forgets its receive state. The
    // descriptor stays open until `remove_closed_sockets` sees it hung up.
    void drop_connection(int descriptor);

    static constexpr std::size_t max_message_size = 8192;
    static constexpr std::size_t max_path_length = 108;
    static constexpr std::uint32_t maximum_connections = 128;

private:
    struct Receive_state {
        unsigned char length_bytes[8]{};
        std::size_t length_received = 0;
        std::string buffer;
        std::size_t expected_size = 0;
        std::size_t received_size = 0;
    };

    struct Send_failure {
        int error_number;
        std::size_t written;
    };

    void connect_socket();
    // Client side: forgets a connection that cannot be used any more.
    void reset_client();
    void close_socket() const;
    int accept_impl();
    bool wait_incoming_connection(unsigned int timeout_us) const;
    bool wait_for_data_available(int descriptor, unsigned int timeout_us) const;
    // The length and the message; throws for a message above the limit.
    static std::string make_frame(const std::string& message);
    void do_send(int descriptor, const std::string& message, bool wait) const;
    // `wait`: on a full buffer, poll for room until the send time limit.
    // Nothing when the whole frame went out.
    std::optional<Send_failure> send_n(int descriptor, const char* data, std::size_t length, bool wait) const;
    std::string do_receive(int descriptor);
    std::size_t recv_n(int descriptor, char* buffer, std::size_t length) const;
    bool has_queued_bytes(int descriptor) const;
    [[noreturn]] void fail_setup(const std::string& step, int error_number);

    sockaddr_un m_address{};
    std::unique_ptr<Socket_wrapper_interface> m_wrapper;
    std::string m_path;
    int m_socket = -1;
    bool m_server;
    std::uint32_t m_connections = 0;
    int m_non_blocking = 1;
    std::map<int, Receive_state> m_receive;
};

} // namespace ara::phm::ipc
