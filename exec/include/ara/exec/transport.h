#pragma once

// Frames of the execution protocol on the execution manager's UNIX stream
// sockets: each message text followed by one NUL, at most 4096 bytes a
// frame. Every function that makes system calls takes the call table; an
// empty pointer means the Linux calls.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ara/exec/exec_error.h"
#include "ara/exec/io_wrapper.h"
#include "ara/exec/messages.h"

namespace ara::exec {

inline constexpr const char* default_socket_dir = "/var/run/adaptive/ara_EM/";
inline constexpr const char* socket_dir_variable = "SOCKET_DIR";
inline constexpr const char* application_client_socket = "application_client.0.sock";
inline constexpr const char* state_client_socket = "state_client.0.sock";
inline constexpr const char* process_notification_socket = "process_notification_client.0.sock";
inline constexpr const char* function_group_notification_socket = "functiongroup_notification_client.0.sock";
inline constexpr const char* recovery_action_socket = "recovery_action_client.0.sock";

// The largest frame, NUL included, and so the most a receiver keeps of an
// unfinished one.
inline constexpr std::size_t max_frame_size = 4096;
// The longest socket path: sun_path less its terminating NUL.
inline constexpr std::size_t max_socket_path = 107;
// Waits for an answer longer than this are refused rather than taken as
// "wait for ever".
inline constexpr int max_request_timeout_ms = 600000;

using Io = std::unique_ptr<io::Io_wrapper_interface>;

// Closes the descriptor it holds (when not negative) unless released by
// setting it to -1.
class File_cleanup {
public:
    explicit File_cleanup(int fd) : m_fd(fd) {}
    ~File_cleanup();
    File_cleanup(const File_cleanup&) = delete;
    File_cleanup& operator=(const File_cleanup&) = delete;
    File_cleanup& operator=(int fd)
    {
        m_fd = fd;
        return *this;
    }
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Joins frames across reads. One per connection: what a read leaves after
// the last NUL is kept and completed by the next read; an unfinished frame
// longer than max_frame_size is dropped with an error.
class Frame_reader {
public:
    // One read of at most max_frame_size bytes; the complete, non-empty
    // message texts in arrival order. Nothing waiting (EAGAIN, EINTR) gives
    // no texts; 0 bytes marks the peer closed.
    std::vector<std::string> read(int fd, io::Io_wrapper_interface& io);
    // The same for bytes already received.
    std::vector<std::string> feed(const char* data, std::size_t size);
    bool closed() const { return m_closed; }
    std::size_t pending() const { return m_carry.size(); }

private:
    std::string m_carry;
    bool m_closed = false;
};

std::string construct_full_filename(const std::string& default_dir, const std::string& file_name, const char* env_var);

// How long a connect waits for a place in a listener's full backlog, and
// how often it tries meanwhile.
inline constexpr int connect_deadline_ms = 1000;
inline constexpr int connect_retry_ms = 10;

// Connected, non-blocking; SOCKET_DIR replaces the default folder. Waits at
// most connect_deadline_ms for a listener whose backlog is full, then
// throws std::system_error (EAGAIN).
int connect_client_socket(const std::string& socket_file, Io io = nullptr);

void wait_for_input_available(int fd, int timeout_ms, const std::string& what, Io io = nullptr);
bool is_input_available(int fd, int timeout_ms, Io io = nullptr);
std::string read_single_message_str(int fd, std::uint64_t buffer_size, Io io = nullptr);
// One read; the data must end with a NUL (see Frame_reader for a reader that
// joins frames).
std::vector<std::string> read_messages(int fd, Io io = nullptr);
ssize_t write_message(int fd, const std::string& text, Io io = nullptr);

// Discards whatever already waits on the socket (a late answer to an
// earlier request that timed out), sends `request` and returns the texts of
// the first answer, waiting at most timeout_ms in all. A peer that closes
// the connection, before or after the request, is an error.
std::vector<std::string> request_reply(int fd, const std::string& request, int timeout_ms,
                                       io::Io_wrapper_interface& write_io, io::Io_wrapper_interface& read_io);

[[noreturn]] void throw_error_response(const std::string& text);

template <typename Answer, typename Request>
Answer message_send_receive(int fd, const Request& request, int timeout_ms, std::uint64_t buffer_size)
{
    (void)buffer_size;
    io::Io_wrapper io;
    const auto texts = request_reply(fd, serialize(request), timeout_ms, io, io);
    const auto& text = texts.front();
    if (peek_message_id(text) == message_id::general_error) {
        throw_error_response(text);
    }
    Answer answer;
    deserialize(text, answer);
    return answer;
}

template <typename Request>
void message_send_receive_ack(int fd, const Request& request, int timeout_ms, Io write_io = nullptr,
                              Io read_io = nullptr)
{
    if (!write_io) {
        write_io = std::make_unique<io::Io_wrapper>();
    }
    if (!read_io) {
        read_io = std::make_unique<io::Io_wrapper>();
    }
    for (const auto& text : request_reply(fd, serialize(request), timeout_ms, *write_io, *read_io)) {
        const auto id = peek_message_id(text);
        if (id == message_id::acknowledge) {
            continue;
        }
        if (id == message_id::general_error) {
            throw_error_response(text);
        }
        throw Execution_manager_internal_error("message_send_receive_ack: unexpected message id in the response: " +
                                               std::to_string(id));
    }
}

void message_send_receive_simple(int fd, std::uint32_t id, int timeout_ms, Io io = nullptr);

std::int64_t current_timestamp_ms();

} // namespace ara::exec
