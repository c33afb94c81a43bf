#pragma once

// Receives the state changes that the execution manager pushes: process
// states (3002 on "process_notification_client.0.sock") and function-group
// states (5002 on "functiongroup_notification_client.0.sock"). Events that
// arrive together are queued and taken one at a time; get_fd() lets a
// caller add the socket to its own poll set. One thread at a time.

#include <cstdint>
#include <deque>
#include <string>

#include "ara/exec/messages.h"
#include "ara/exec/transport.h"

namespace ara::exec {

struct Process_state_info {
    std::string instance_id = "INVALID-APPLICATION-ID";
    std::int32_t state = 0;
    std::int32_t pid = 65535;
    std::uint32_t warning_bits = 0;
};

struct Function_group_state_info {
    std::string function_group = "INVALID-FUNCTION-GROUP-ID";
    std::string state = "INVALID-FUNCTION-GROUP-STATE";
    Function_group_state_transition phase = Function_group_state_transition::in_progress;
};

class Event_client_base {
public:
    virtual ~Event_client_base() = default;
    virtual int get_fd() const = 0;
    // Never blocks; throws "poll() returned POLLHUP" once the execution
    // manager has closed the connection and nothing is queued.
    virtual bool is_event_waiting() = 0;
    virtual bool wait_for_event(int timeout_ms) = 0;
    virtual bool wait_for_event() = 0;
};

class Process_state_notify_interface : public Event_client_base {
public:
    // All processes (3000).
    virtual void request_event() = 0;
    // One more instance (3003).
    virtual void request_event(const std::string& instance_id) = 0;
    // None (3001).
    virtual void cancel_event_request() = 0;
    virtual Process_state_info get_event() = 0;
};

class Function_group_state_notify_interface : public Event_client_base {
public:
    virtual void request_event(const std::string& function_group) = 0;
    // Ends every function-group subscription of the connection.
    virtual void cancel_event_request(const std::string& function_group) = 0;
    virtual Function_group_state_info get_event() = 0;
};

// The queue and the socket shared by both clients.
class Event_connection {
public:
    // `rest_of_frame_ms`: how long read_texts waits for the rest of a frame
    // whose start it read.
    explicit Event_connection(const char* socket_file, int rest_of_frame_ms = default_rest_of_frame_ms);
    static constexpr int default_rest_of_frame_ms = 1000;
    ~Event_connection();
    Event_connection(const Event_connection&) = delete;
    Event_connection& operator=(const Event_connection&) = delete;

    int fd() const { return m_fd; }
    // The texts of the next read, a frame split across reads joined;
    // empty when the execution manager closed the connection. Call after
    // input was seen: nothing waiting throws std::system_error (EAGAIN), and
    // a frame whose rest does not come in time throws
    // Execution_manager_internal_error.
    std::deque<std::string> read_texts();
    void send(const std::string& text);

private:
    int m_fd;
    int m_rest_of_frame_ms;
    Frame_reader m_reader;
};

class Process_state_notify : public Process_state_notify_interface {
public:
    // A caller with a deadline of its own (healthd's supervision cycle)
    // bounds how long get_event may wait for the rest of a notification.
    explicit Process_state_notify(int rest_of_frame_ms = Event_connection::default_rest_of_frame_ms);
    int get_fd() const override { return m_connection.fd(); }
    bool is_event_waiting() override;
    bool wait_for_event(int timeout_ms) override;
    bool wait_for_event() override { return wait_for_event(-1); }
    void request_event() override;
    void request_event(const std::string& instance_id) override;
    void cancel_event_request() override;
    // The next event; the default record when the execution manager closed
    // the connection. A text that does not decode throws, the events decoded
    // before it stay queued.
    Process_state_info get_event() override;

private:
    Event_connection m_connection;
    std::deque<Process_state_info> m_events;
};

class Function_group_state_notify : public Function_group_state_notify_interface {
public:
    Function_group_state_notify();
    int get_fd() const override { return m_connection.fd(); }
    bool is_event_waiting() override;
    bool wait_for_event(int timeout_ms) override;
    bool wait_for_event() override { return wait_for_event(-1); }
    void request_event(const std::string& function_group) override;
    void cancel_event_request(const std::string& function_group) override;
    Function_group_state_info get_event() override;

private:
    Event_connection m_connection;
    std::deque<Function_group_state_info> m_events;
};

} // namespace ara::exec
