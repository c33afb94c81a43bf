#pragma once

// Length-prefixed frames over a connected UNIX stream socket: a u32 byte
// count in host order, then the bytes. The reference transport of the
// cross-process call benchmark.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace nx::bench::ipc {

// A listening socket at `path` (a stale file there is removed first);
// -1 on failure.
int listen_unix(const std::string& path);
// A socket connected to `path`; -1 on failure.
int connect_unix(const std::string& path);

// Writes one frame; false when the peer has gone.
bool write_frame(int fd, const std::vector<std::uint8_t>& bytes);
// Reads one frame into `bytes`; false at end of stream or on error.
bool read_frame(int fd, std::vector<std::uint8_t>& bytes);

// Frames cut from reads of whatever has arrived: several frames that
// arrived together cost one read.
class Frame_reader {
public:
    explicit Frame_reader(int fd) : m_fd(fd), m_buffer(64 * 1024) {}
    // The next frame's bytes, valid until the next call; false at end of
    // stream or on error.
    bool next(const std::uint8_t*& data, std::size_t& size);

private:
    int m_fd;
    std::vector<std::uint8_t> m_buffer;
    std::size_t m_start{0};
    std::size_t m_end{0};
};

// Writes one frame in one system call where the socket takes it whole.
bool write_frame_at_once(int fd, const std::uint8_t* data, std::size_t size);

// How the one reading thread of a relay, or of its client, takes the frames
// of its connection: with blocking reads, or from an event loop of its own
// (an asio io_context that this thread runs, reading with asynchronous reads
// and handing out each frame from a completion of its own), which is how the
// runtime's one I/O thread per process reads its connections. The socket is
// non-blocking then, also for its writers.
enum class Reading { blocking, event_loop };

// Calls `deliver` with every frame read from `fd` (the bytes are valid during
// the call) until the end of the stream, an error, or `deliver` returns false.
// Called on the reading thread; with Reading::event_loop that thread runs the
// event loop until then.
void read_frames(int fd, Reading reading, const std::function<bool(const std::uint8_t*, std::size_t)>& deliver);

// Relays are for up to this many callers: the first byte of a frame names
// its caller.
constexpr std::size_t relay_callers = 64;
// The far side of the hand-off floor: one thread reads every frame of the
// one connection accepted on `listener` and hands it to the answering thread
// of its caller (the first byte), which writes it back; as a provider whose
// I/O thread hands each call to a pool thread that sends the reply. For
// frames small enough to leave in one piece. Ends when the peer closes the
// connection.
void serve_relay(int listener, Reading reading);

// Answers every frame on the one connection accepted on `listener` with the
// same bytes, until the peer closes it.
void serve_echo(int listener);
// Answers every connection accepted on `listener`, each on a thread of its
// own, until accepting fails (the listener was shut down).
void serve_echo_each(int listener);

} // namespace nx::bench::ipc
