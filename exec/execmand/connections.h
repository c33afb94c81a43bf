#pragma once

// The five kinds of client connection, one per server socket. Each owns
// its accepted descriptor and reads through a frame reader of its own, so
// a request split across reads is joined.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ara/exec/transport.h"
#include "oz/plk/peers/peer_table.h"
#include "socket_base.h"

namespace ara::exec {

using oz::plk::peers::Peer;
using oz::plk::peers::Place;

class Application_instance;
class Function_group;
class State_manager_interface;

class Connection_base : public Socket_base {
public:
    explicit Connection_base(int fd);
    ~Connection_base() override;
    Connection_base(const Connection_base&) = delete;
    Connection_base& operator=(const Connection_base&) = delete;
    int get_fd() const override { return m_fd; }
    // The peer has shut its side: a reader that saw the end of the stream
    // would otherwise be woken by poll in every turn.
    bool peer_closed() const { return m_reader.closed(); }
    // True once the peer has closed or shut down its side, even when this
    // loop has not yet handled that hang-up (a look that never waits).
    bool peer_gone() const { return hung_up(m_fd); }
    static bool hung_up(int fd);

    // The connection's place among the peers' shares, given back with the
    // connection.
    void hold(Place place) { m_place = std::move(place); }
    Place& place() { return m_place; }
    const Peer& peer() const { return m_place.peer(); }
    // It holds what a client would lose with it (a registration, a
    // subscription, the health manager's recovery line): never closed to
    // make room for another user's client.
    virtual bool in_use() const { return false; }
    // When it was accepted (steady clock, ms), and whether a whole message
    // has come since.
    std::int64_t accepted_ms() const { return m_accepted_ms; }
    bool opened() const { return m_opened; }
    // A client of this kind sends its first message as soon as it has
    // connected: one that has not within the opening deadline is closed.
    virtual bool opens_at_once() const { return false; }
    // Why a reply or notification could not be written whole (the peer does
    // not read them, or has gone); empty while all went out. Such a
    // connection is closed: what would follow on it is no longer framed.
    const std::string& unwritable() const { return m_unwritable; }

protected:
    // The complete messages of one read; none when the peer closed.
    std::vector<std::string> read_batch();
    // Writes one message at once, without waiting; false (and unwritable()
    // says why) when the socket did not take it whole.
    bool send(const std::string& text);

    int m_fd;
    Frame_reader m_reader;

private:
    Place m_place;
    std::int64_t m_accepted_ms;
    bool m_opened = false;
    std::string m_unwritable;
};

// "state_client.0.sock": get state (1000), set state (1001), get phase (1002).
class State_client_connection : public Connection_base {
public:
    State_client_connection(int fd, State_manager_interface* manager) : Connection_base(fd), m_manager(manager) {}
    unsigned handle_input() override;
    std::string handle_get_state_request(const std::string& text);
    std::string handle_get_phase_request(const std::string& text);
    std::string handle_set_state_request(const std::string& text);

private:
    State_manager_interface* m_manager;
};

// "recovery_action_client.0.sock": restart (2000), stop (2001), reset (2002).
class Recovery_action_client_connection : public Connection_base {
public:
    Recovery_action_client_connection(int fd, State_manager_interface* manager)
        : Connection_base(fd), m_manager(manager)
    {}
    // The health manager connects once and waits, often for hours, for the
    // recovery it must be able to ask for.
    bool in_use() const override { return true; }
    unsigned handle_input() override;
    std::string handle_restart_process_request(const std::string& text);
    std::string handle_stop_process_request(const std::string& text);

private:
    State_manager_interface* m_manager;
};

// "process_notification_client.0.sock": 3000 all, 3003 one, 3001 cancel;
// sends 3002.
// The filters are the peer's names, each once and at most as many as there
// are instances: a peer that keeps subscribing grows neither memory nor the
// writes of one change.
class Process_state_notify_connection : public Connection_base {
public:
    Process_state_notify_connection(int fd, std::size_t maximum_filters)
        : Connection_base(fd), m_maximum_filters(maximum_filters)
    {}
    bool in_use() const override { return m_enabled || !m_filters.empty(); }
    unsigned handle_input() override;
    unsigned send_notification(const Application_instance& instance);

private:
    std::size_t m_maximum_filters;
    bool m_enabled = false;
    bool m_full_logged = false;
    std::vector<std::string> m_filters;
};

// "functiongroup_notification_client.0.sock": 5000 one group, 5001 cancel;
// sends 5002.
// Filters as above, at most as many as there are function groups.
class Function_group_state_notify_connection : public Connection_base {
public:
    Function_group_state_notify_connection(int fd, std::size_t maximum_filters)
        : Connection_base(fd), m_maximum_filters(maximum_filters)
    {}
    bool in_use() const override { return m_enabled || !m_filters.empty(); }
    unsigned handle_input() override;
    unsigned send_notification(const Function_group& group);

private:
    std::size_t m_maximum_filters;
    bool m_enabled = false;
    bool m_full_logged = false;
    std::vector<std::string> m_filters;
};

// "application_client.0.sock": hello (4000), state (4001), exit (4002).
// A hello is answered: acknowledged (100) when the connection now reports
// for the instance, the error message (0) when it does not; nothing else
// is. An instance is reported for only by the live connections that
// introduced themselves as it, and those are of one process: another
// process's hello is refused while one of them is up.
class Application_client_connection : public Connection_base {
public:
    Application_client_connection(int fd, State_manager_interface* manager) : Connection_base(fd), m_manager(manager) {}
    ~Application_client_connection() override;
    // ApplicationClient introduces itself right after connecting.
    bool opens_at_once() const override { return true; }
    // While it holds the registration of its instance.
    bool in_use() const override;
    unsigned handle_input() override;
    void handle_hello(const std::string& text);
    void handle_report_state(const std::string& text);
    void handle_report_exit(const std::string& text);

private:
    void register_as(Application_instance& instance);
    // Answers the hello with the error `text` and throws it.
    [[noreturn]] void refuse_hello(const std::string& text);

    State_manager_interface* m_manager;
    Application_instance* m_application_instance = nullptr;
};

} // namespace ara::exec
