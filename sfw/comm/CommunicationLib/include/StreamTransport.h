#pragma once

// The byte stream of a connection whose bytes are not the descriptor's own
// (a TLS connection): the websocket reactor reads and writes through it
// without waiting. A transport registers its descriptor once it carries
// data and withdraws it before the descriptor is closed; the socket object
// that implements it must outlive every user (a websocket holds it).

#include <cstddef>

namespace Wexa::Net {

class IStreamTransport {
public:
    virtual ~IStreamTransport() = default;

    // Plaintext now: the bytes given (> 0), 0 when the stream has ended,
    // -1 with errno EAGAIN when nothing complete has arrived yet.
    virtual int readAvailable(void* buffer, std::size_t size) = 0;
    // Takes all `size` bytes and sends what the descriptor takes now; the
    // rest waits in the transport. -1: the connection failed.
    virtual int writeAvailable(const void* buffer, std::size_t size) = 0;
    // Sends what waits: the bytes sent, -1 when the connection failed.
    virtual int flushAvailable() = 0;
    virtual bool hasBufferedInput() const = 0;
    virtual bool hasBufferedOutput() const = 0;

    static void registerTransport(int fd, IStreamTransport* transport);
    static void unregisterTransport(int fd, const IStreamTransport* transport);
    // The transport over `fd`; null for a bare descriptor.
    static IStreamTransport* find(int fd);
};

} // namespace Wexa::Net
