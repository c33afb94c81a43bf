#pragma once

// The notify socket on which a started daemon reports "READY=1", and the
// termination signals.
//
// Only the processes this launcher started may report: the socket file is
// private to its owner (mode 0600) and every datagram's sender, taken from
// the kernel's credentials, must be one of the pids handed to add_sender.
// A datagram of any other process is dropped unread, and each such process
// is named once (the first 16), not once per datagram: a process of the
// owner that floods the socket costs neither memory nor a log line each.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace oz::plk::launcher {

class System_call_api_interface;
class Process_factory_interface;

class Daemon_handler_interface {
public:
    virtual ~Daemon_handler_interface() = default;
    // True when "READY=1" arrived from an accepted sender within about
    // timeout / 2 seconds.
    virtual bool get_ready_child(std::uint32_t timeout) = 0;
    virtual bool send_termination(Process_factory_interface& process) = 0;
    virtual void send_kill(Process_factory_interface& process) = 0;
    virtual bool init_socket_for_notify() = 0;
    virtual void set_system_call(System_call_api_interface* system_call) = 0;
    virtual void add_sender(pid_t pid) = 0;
};

class Daemon_handler : public Daemon_handler_interface {
public:
    Daemon_handler(std::string notify_path, System_call_api_interface* system_call);
    // Closes the socket and removes its file, if this handler bound it.
    ~Daemon_handler() override;
    Daemon_handler(const Daemon_handler&) = delete;
    Daemon_handler& operator=(const Daemon_handler&) = delete;

    bool get_ready_child(std::uint32_t timeout) override;
    bool send_termination(Process_factory_interface& process) override;
    void send_kill(Process_factory_interface& process) override;
    bool init_socket_for_notify() override;
    void set_system_call(System_call_api_interface* system_call) override { m_system_call = system_call; }
    void add_sender(pid_t pid) override { m_senders.push_back(pid); }

private:
    // The sender's pid, or -1 without credentials, and the datagram's text
    // up to its first zero byte in `text` (at most `buffer_size` bytes).
    // False when nothing was queued.
    bool receive(char* text, std::size_t buffer_size, std::size_t& length, pid_t& sender);
    void name_stranger(pid_t sender);

    std::string m_notify_path;
    int m_socket = -1;
    System_call_api_interface* m_system_call;
    bool m_bound = false;
    std::vector<pid_t> m_senders;
    // Processes not started here whose datagrams were dropped, each named
    // once; at most max_named_strangers of them.
    std::vector<pid_t> m_named_strangers;
};

} // namespace oz::plk::launcher
