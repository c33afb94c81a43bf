#pragma once

// One offset channel to the time-synchronisation daemon: a UNIX stream socket
// carrying 8-byte signed nanosecond offsets in host byte order, in both
// directions, with no other framing.
//
// Threads and locks: one receive thread per connection (std::async) hands
// every offset after the first to the callback. `mutex` guards the
// descriptor's life: it is closed only under the mutex and only once the
// receive thread no longer reads it, so no call reaches a closed or reused
// descriptor. `send` writes outside the mutex and waits at most about a
// second for room in the socket. `shutdown` may run on the
// receive thread itself (peer closed); it then does not wait for its own end.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace ara::log {
class Logger;
}

namespace oz::tsyn::common {

class Sys_Call_Wrapper;

class Timestamp_Connection {
public:
    virtual ~Timestamp_Connection() = default;
    // True when the offset was handed to the socket; a socket that has no
    // room for it within about a second (the daemon stopped reading) ends
    // the connection.
    virtual bool send(const std::chrono::nanoseconds& offset) = 0;
    // True when no receive thread runs (any more).
    virtual bool invalid() = 0;
};

class Timestamp_Connection_Impl : public Timestamp_Connection {
public:
    using Callback = std::function<void(std::chrono::nanoseconds)>;

    // Delivers the minimum 64-bit value at once (no offset known), then the
    // daemon's first offset, or 0 when the daemon cannot be reached. Throws
    // std::runtime_error for an empty callback or when no socket can be made,
    // and a plain std::exception when the daemon gives no first offset
    // within about one second.
    Timestamp_Connection_Impl(const std::string& socket_path, Callback receive_callback);
    // Takes over an already connected descriptor and starts receiving at once.
    Timestamp_Connection_Impl(int fd, Callback receive_callback);
    ~Timestamp_Connection_Impl() override;
    Timestamp_Connection_Impl(const Timestamp_Connection_Impl&) = delete;
    Timestamp_Connection_Impl& operator=(const Timestamp_Connection_Impl&) = delete;

    bool send(const std::chrono::nanoseconds& offset) override;
    bool invalid() override;
    // Ends the connection; idempotent.
    void shutdown();
    void wait_for_inital_value(const Callback& callback);
    static void receive_loop(Timestamp_Connection_Impl* connection, Callback callback);

    static const std::string& get_uds_filelocation();
    // A non-empty path is returned from then on without checks; an empty one
    // returns to the automatic choice.
    static void set_uds_filelocation(std::string path);

private:
    void start_receiving(const Callback& callback);
    void loop_ended();
    // Closes the descriptor once shut down and nobody uses it; m_mutex held.
    void close_when_unused();

    std::future<void> m_receive_future;
    int m_fd = -1;
    std::atomic<bool> m_shut_down{false};
    ara::log::Logger& m_logger;
    std::mutex m_mutex;
    std::shared_ptr<Sys_Call_Wrapper> m_wrapper;
    // Guarded by m_mutex: the receive thread still reads m_fd.
    bool m_loop_running = false;
    // Guarded by m_mutex: sends in progress, which use m_fd without the lock
    // (a daemon that stops reading blocks them).
    int m_senders = 0;
    std::thread::id m_receive_thread;
    std::condition_variable m_loop_done;
};

} // namespace oz::tsyn::common
