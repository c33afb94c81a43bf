#pragma once

// A connection with buffered byte streams: bytes written into the output
// stream go to the socket on Send(), ReadSome fills the input stream one
// chunk at a time. Both buffers draw on the manager's allocator and never
// grow past the manager's maximum buffer size (copied at construction): a
// write beyond it fails the output stream, a read that could pass it throws
// std::length_error "asio::streambuf too long". There is no automatic next
// read: whoever consumes the data calls ReadSome again.

#include <exception>
#include <istream>
#include <ostream>

// After a standard header, so that asio sees the library's configuration
// (aligned allocation) the same way in every translation unit.
#include <asio/streambuf.hpp>

#include "ara/rest/net/connection.h"

namespace ara::rest::net {

// asio's stream buffer, whose prepare moves what the buffer holds to its
// start whenever the room asked for does not fit behind it, also when it
// holds nothing at all: a move of no bytes and the pointers set again on
// every read and reply. Emptied, it starts at its beginning again, where
// the room asked for (mostly the same as the last time) fits at once.
class StreamBuffer : public asio::basic_streambuf<StdAllocator<char>> {
public:
    using asio::basic_streambuf<StdAllocator<char>>::basic_streambuf;

    mutable_buffers_type prepare(std::size_t n)
    {
        // The readable bytes are those from gptr() to pptr(); eback() is
        // the start of the storage, where asio sets the get area each time.
        if (gptr() == pptr() && pptr() != eback()) {
            char* start = eback();
            setg(start, start, start);
            setp(start, epptr());
        }
        return asio::basic_streambuf<StdAllocator<char>>::prepare(n);
    }
};

class BufferedConnection : public Connection {
public:
    // The first reads ask for this much (or the chunk size when smaller);
    // each read that fills what it asked for doubles the next, up to the
    // manager's chunk size. A peer that sends little (a head, a trickle)
    // never makes its connection hold a whole chunk.
    static constexpr std::size_t kFirstReadSize = 4096;

    explicit BufferedConnection(ConnectionManager& manager);

    void ReadSome(std::function<void(std::size_t)>&& handler) override;
    // Hands the whole output buffer to the socket or the outbox, without
    // waiting. A failed write, or an outbox that would pass its byte bound,
    // ends the connection and throws NetworkException "Cannot write to
    // socket, details: ..." (1002).
    void Send() override;
    // Declines while the output stream holds bytes or when the pieces are
    // more than it would take.
    bool SendPieces(const std::string_view* pieces, std::size_t count) override;
    std::ostream& GetOutputStream() override { return m_output_stream; }
    std::istream& GetInputStream() override { return m_input_stream; }
    // Commits `count` received bytes, clears the input stream's state and
    // restarts the idle time-out (unless the owner holds it to a deadline);
    // returns the count handed to the reader.
    virtual std::size_t OnRead(std::size_t count);

    std::weak_ptr<BufferedConnection> WeakFromThis();

protected:
    StreamBuffer& GetInputBuffer() { return m_input_buffer; }
    // false: received bytes leave the time-out running, so it is a deadline
    // for what is being read (a request head) rather than an idle bound.
    void SetTimeOutRestartedByReads(bool restarted) { m_restart_on_read = restarted; }
    // true: a read started from a read's completion that found the socket
    // drained (fewer bytes than asked for) does not try at once: a peer
    // that sends its next request only after the reply has sent nothing
    // yet, and the read asio tries first would be a failed system call and
    // a second try once the reactor saw the bytes. Alone in its manager,
    // the read waits for the socket to become readable and then reads (the
    // wait re-arms the descriptor, one system call as well). Beside other
    // connections it starts after the completions already queued instead:
    // by then the peer has often sent again, and the one read finds its
    // bytes, where a wait would still re-arm the descriptor first.
    void SetReadWaitsWhenDrained(bool waits) { m_wait_when_drained = waits; }
    void CompleteRead(const std::error_code& error, std::size_t count);

private:
    // `only_when_open`: a read deferred past a close is dropped, as a
    // cancelled one would be.
    void StartRead(std::weak_ptr<NetworkLayer>&& weak, bool only_when_open);
    // The two ways of SetReadWaitsWhenDrained: the read put behind the
    // queued completions, or the wait and the read once it ended.
    void DeferRead(std::weak_ptr<NetworkLayer>&& weak);
    void AwaitReadable(std::weak_ptr<NetworkLayer>&& weak);
    void ReadReady(const std::error_code& waited, std::weak_ptr<NetworkLayer>&& weak);
    // A read that failed, or whose handling threw, ends the connection:
    // out of line, so that a read's completion stays short.
    [[gnu::noinline]] void EndAfterFailedRead(const std::error_code& error);
    [[gnu::noinline]] void EndAfterFailedHandling(const std::exception& failure);
    // What follows bytes handed to the socket or the outbox: a failure ends
    // the connection and throws (out of line), else the time-out restarts.
    void AfterSend(const std::error_code& error, std::size_t size);
    [[noreturn, gnu::noinline]] void FailSend(const std::error_code& error);

    util::Logger m_buffered_logger;
    StreamBuffer m_output_buffer;
    StreamBuffer m_input_buffer;
    std::ostream m_output_stream;
    std::istream m_input_stream;
    std::size_t m_read_chunk_size;
    // What the next read asks for.
    std::size_t m_read_size;
    bool m_restart_on_read = true;
    bool m_wait_when_drained = false;
    // A read's completion is running, and that read drained the socket.
    bool m_in_completion = false;
    bool m_drained = false;
    // The handler of the read under way, taken out by its completion.
    std::function<void(std::size_t)> m_read_handler;
};

} // namespace ara::rest::net
