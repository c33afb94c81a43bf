#pragma once

// The hand-offs of one gateway call and nothing else: the same processes and
// threads, each passing the bytes on at once. The caller writes a frame on a
// UNIX stream socket (as the proxy writes its call to its daemon); relay B,
// one thread in a process of its own (the requiring daemon's worker), sends
// it as a UDP datagram to relay A (the offering daemon's worker), which
// writes it on a UNIX stream socket to the provider process; there an I/O
// thread reads it and hands it through a futex word to a pool thread, which
// writes it back (as the skeleton's handler answers on the provider's pool).
// Back the same way, the caller's own I/O thread reads the reply and wakes
// the caller, who waits as for a future. Eight threads wake per round trip,
// six of them in another process, as in the call through the gateways.
//
// With Reads::event_loop every thread that reads a socket reads it as an
// asio event loop does: it waits in epoll_wait (the provider's and the
// caller's I/O threads too, which otherwise block in the read), and once a
// message is handed on, the next read tries the socket before it waits and
// finds it empty (asio 1.22 either tries a socket at once or re-arms its
// descriptor with epoll_ctl: one more system call per message either way).
// That chain is the least the same hand-offs cost through an event loop.

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace nx::bench::gateway {

// The far side's roles run in child processes of this program, started
// with `--hop <role> <descriptors>`: true when the command line asks for
// one, with the role's exit status in `status`.
bool run_hop_role(int argc, char** argv, int& status);

inline constexpr std::size_t largest_frame = 65536;

// A frame in a buffer that keeps the room of the largest, so that reading
// one clears nothing.
struct Frame {
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(largest_frame);
    std::size_t size = 0;
};

enum class Reads : std::uint8_t { blocking, event_loop };

class Hop_chain {
public:
    // Starts both relays and the provider as children running this program.
    explicit Hop_chain(Reads reads = Reads::blocking);
    ~Hop_chain();
    Hop_chain(const Hop_chain&) = delete;
    Hop_chain& operator=(const Hop_chain&) = delete;

    // One round trip of `frame` (at least 4 bytes; the first 4 are
    // overwritten with its length); false when a hop went away.
    bool round_trip(std::vector<std::uint8_t>& frame);

    // The relays' and the provider's processes.
    const std::vector<pid_t>& processes() const { return m_children; }

private:
    void read_replies();

    int m_caller = -1;
    // Reports when a reply can be read, for the event-loop reads; else -1.
    int m_readiness = -1;
    std::vector<pid_t> m_children;
    std::mutex m_reply_mutex;
    Frame m_reply;
    std::atomic<std::uint32_t> m_replies{0};
    std::thread m_reader;
};

} // namespace nx::bench::gateway
