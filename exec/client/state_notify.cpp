/*
 * Client ends of the two notification streams, one for process states and one for function-group
 * states. Each notifier sends its requests as single texts over its own connection, and the
 * notifications come back on the same socket. One read may bring several of them, so get_event()
 * queues the whole batch in m_events and hands them out one at a time, oldest first. Checking and
 * waiting therefore look at that queue before they look at the socket.
 */
#include "ara/exec/state_notify.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <system_error>

namespace ara::exec {

Event_connection::Event_connection(const char* socket_file, int rest_of_frame_ms)
    : m_fd(connect_client_socket(socket_file)), m_rest_of_frame_ms(rest_of_frame_ms)
{}

Event_connection::~Event_connection() { ::close(m_fd); }

// Returns at least one complete text, or nothing once the peer has closed. Bytes of an unfinished
// frame stay in m_reader, and only for them does the loop wait; a read that yields no text and
// leaves no bytes pending throws EAGAIN instead.
std::deque<std::string> Event_connection::read_texts()
{
    io::Io_wrapper io;
    // One time for the whole rest of the frame: neither a signal nor bytes
    // that trickle in start it again.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    for (;;) {
        auto texts = m_reader.read(m_fd, io);
        if (!texts.empty()) {
            return {std::make_move_iterator(texts.begin()), std::make_move_iterator(texts.end())};
        }
        if (m_reader.closed()) {
            return {};
        }
        if (m_reader.pending() == 0) {
            throw std::system_error(EAGAIN, std::system_category(),
                                    std::string("read_messages: read() call failed: ") + std::strerror(EAGAIN));
        }
        const auto now = std::chrono::steady_clock::now();
        if (!deadline) {
            deadline = now + std::chrono::milliseconds(m_rest_of_frame_ms);
        }
        // Rounded up, so 0.3 ms left polls for 1 ms rather than 0 and does not time out early. A
        // deadline already passed can give a negative count, which is raised to 0 because poll()
        // takes a negative timeout as no limit.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count();
        pollfd entry{m_fd, POLLIN, 0};
        // Only 0, the timeout, ends the wait here; an interrupted poll (-1) goes back to the read.
        if (::poll(&entry, 1, static_cast<int>(std::max<std::int64_t>(left, 0))) == 0) {
            throw Execution_manager_internal_error("Timed out when waiting for the rest of a notification");
        }
    }
}

void Event_connection::send(const std::string& text) { write_message(m_fd, text); }

Process_state_notify::Process_state_notify(int rest_of_frame_ms)
    : m_connection(process_notification_socket, rest_of_frame_ms)
{}

bool Process_state_notify::is_event_waiting() { return !m_events.empty() || is_input_available(m_connection.fd(), 0); }

bool Process_state_notify::wait_for_event(int timeout_ms)
{
    return !m_events.empty() || is_input_available(m_connection.fd(), timeout_ms);
}

void Process_state_notify::request_event() { m_connection.send(serialize_only_id(message_id::process_events_all)); }

void Process_state_notify::request_event(const std::string& instance_id)
{
    m_connection.send(serialize_only_id(message_id::process_events_one) + instance_id);
}

// Events already queued in m_events stay there, so get_event() can still return some after the
// cancel.
void Process_state_notify::cancel_event_request()
{
    m_connection.send(serialize_only_id(message_id::process_events_cancel));
}

Process_state_info Process_state_notify::get_event()
{
    if (m_events.empty()) {
        for (const auto& text : m_connection.read_texts()) {
            Message_process_state_notification message;
            deserialize(text, message);
            m_events.push_back({message.instance_id, message.state, message.pid, message.warning_bits});
        }
    }
    if (m_events.empty()) {
        return {};
    }
    auto event = std::move(m_events.front());
    m_events.pop_front();
    return event;
}

Function_group_state_notify::Function_group_state_notify() : m_connection(function_group_notification_socket) {}

bool Function_group_state_notify::is_event_waiting()
{
    return !m_events.empty() || is_input_available(m_connection.fd(), 0);
}

bool Function_group_state_notify::wait_for_event(int timeout_ms)
{
    return !m_events.empty() || is_input_available(m_connection.fd(), timeout_ms);
}

void Function_group_state_notify::request_event(const std::string& function_group)
{
    m_connection.send(serialize_only_id(message_id::function_group_events_one) + function_group);
}

void Function_group_state_notify::cancel_event_request(const std::string& function_group)
{
    m_connection.send(serialize_only_id(message_id::function_group_events_cancel) + function_group);
}

Function_group_state_info Function_group_state_notify::get_event()
{
    if (m_events.empty()) {
        for (const auto& text : m_connection.read_texts()) {
            Message_function_group_state_notification message;
            deserialize(text, message);
            m_events.push_back({message.function_group, message.state, message.phase});
        }
    }
    // Still empty after the read only when the peer has closed: the caller gets a
    // default-constructed info, not an exception.
    if (m_events.empty()) {
        return {};
    }
    auto event = std::move(m_events.front());
    m_events.pop_front();
    return event;
}

} // namespace ara::exec
