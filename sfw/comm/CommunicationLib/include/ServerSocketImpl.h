#pragma once

// The stream socket under every framework HTTP server. A listening one
// identifies each accepted client, refuses it when the process is not ready
// or the connection limit is reached, and records it with the client
// connection manager; each connection socket it makes removes its record
// when it is closed. Every refusal closes the accepted descriptor first.
//
// A listening socket holds each accepted connection back until it has
// sent its whole first request head (a TLS connection: its first byte),
// on the acceptor thread and without waiting on any one peer, so that a
// connection that sends nothing never takes a thread of the server's pool.
// A connection that has not done so within the head time-out is closed.
// At the connection limit, and at the limit per peer address, the
// connection held back longest by any server of the process gives way to
// the newcomer (one of the same address for the address limit); when none
// is held back the newcomer is refused. The bytes read while holding a connection back are handed to
// the server first.
//
// A connection socket whose server thread waits for its peer (for a body,
// the rest of a request, a next request head, a TLS connection's first
// request after the handshake, or to take an answer it does not read) can
// give way the same way while it waits, and waits at most the idle time-out
// at a time (`ConnectionLimits::idleTimeoutMs`) rather than the whole
// receive time-out: an answer the peer takes nothing of for that long
// closes the connection. A next head (and a TLS connection's first) must be complete
// within the head time-out of its first byte: one trickled byte by byte
// does not hold the thread. The whole of an answer (from its first byte
// sent to the next read) has a deadline too, its base and a minimum rate
// for its bytes (`ConnectionLimits::answerBaseMs`, `answerMinBytesPerS`):
// a peer that takes one byte within each idle stretch is cut there.
//
// A peer that closes its sending side right behind its first request head
// (an HTTP/1.1 half-close) is still answered; its connection ends after
// the answer.

#include <chrono>
#include <cstdint>
#include <deque>
#include <set>
#include <poll.h>
#include <memory>
#include <mutex>
#include <string>

#include <Poco/AutoPtr.h>
#include <Poco/Clock.h>

#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocketImpl.h>

#include "ClientConnectionManager.h"

namespace Wexa::Net {

namespace detail {
class RefusedPeers;
}

class ServerSocketImpl : public Poco::Net::StreamSocketImpl {
public:
    ServerSocketImpl();
    explicit ServerSocketImpl(int sd);

    Poco::Net::SocketImpl* acceptConnection(Poco::Net::SocketAddress& clientAddr) override;
    void close() override;
    // A listening socket: true when a connection is ready to be taken.
    bool poll(const Poco::Timespan& timeout, int mode) override;
    using Poco::Net::StreamSocketImpl::receiveBytes;
    int receiveBytes(void* buffer, int length, int flags = 0) override;
    using Poco::Net::StreamSocketImpl::sendBytes;
    int sendBytes(const void* buffer, int length, int flags = 0) override;
    int available() override;
    Poco::Net::SocketAddress peerAddress() override { return m_peerAddress; }
    bool secure() const override { return false; }
    // The socket object of an accepted descriptor; the TLS server socket
    // makes its own kind. Null: the connection is refused.
    virtual ServerSocketImpl* createConnectionSocket(int sd, ClientConnectionInformation& info) const;

    void setConnectionManager(const ClientConnectionManager::Ptr& manager) { m_connectionMgr = manager; }
    // The thread that serves the connection: the answer is out and the
    // next request head is awaited; that head has been read (`upgrade`: it
    // asks for another protocol, whose waits are its own: neither cut to
    // the idle time-out nor given way, unless it is answered without 101).
    void awaitNextHead();
    void headReceived(bool upgrade);
    // The serving thread: an answer could not be delivered (the peer went,
    // or took nothing of it for the idle time-out). The requests it had sent
    // before are still readable, and serving them would hold the thread and
    // the descriptor long after the peer: the connection ends after this one.
    bool answerFailed() const { return m_answerFailed; }
    const ClientConnectionManager::Ptr& connectionManager() const { return m_connectionMgr; }

protected:
    ~ServerSocketImpl() override;
    // True: held back until its first request head is read (plain HTTP).
    // False: until its first byte arrives, which is left unread (TLS).
    virtual bool readsHeadWhenHeldBack() const { return true; }
    // The time left for a TLS handshake, set when the connection is handed on.
    long handshakeTimeoutMs() const { return m_handshakeTimeoutMs; }
    // A connection socket's serving thread: waits until the peer has bytes
    // (`events` POLLIN) or takes bytes again (POLLOUT), at most `timeoutUs`,
    // the idle time-out and, for a head, what is left of its time;
    // meanwhile the connection can give way at a limit. False: nothing came
    // in time.
    bool waitForPeer(Poco::Timespan::TimeDiff timeoutUs, short events = POLLIN);
    // What the serving thread read: the first byte of an awaited head
    // starts its time, and what is sent next is another answer.
    void noteReceived(int n);
    // The serving thread hands `length` more bytes of its answer on: the
    // point by which the whole answer so far must have been taken.
    std::chrono::steady_clock::time_point answerDeadline(int length);
    // The serving thread's send of an answer failed (a socket that sends
    // through a session of its own): the connection ends after this request.
    void noteAnswerFailed() { m_answerFailed = true; }

    ClientConnectionManager::Ptr m_connectionMgr;
    Poco::Net::SocketAddress m_peerAddress;
    // The local end of a connection socket; with the peer it names the record.
    Poco::Net::SocketAddress m_localAddress;

private:
    struct HeldBack {
        Poco::AutoPtr<ServerSocketImpl> connection;
        Poco::Net::SocketAddress client;
        Poco::Clock since;
    };
    // Accepts one connection and records it: null when it was refused.
    ServerSocketImpl* acceptOne(Poco::Net::SocketAddress& clientAddr);
    // Makes room for a newcomer from `client` at a limit; false: none to give way.
    bool makeRoomFor(const Poco::Net::SocketAddress& client, bool sameAddress);
    // Reads what a held-back connection has: true when it is ready;
    // `ended`: it closed or failed.
    bool takeIn(HeldBack& held, short revents, bool& ended);
    void handOn(HeldBack& held);
    // A blocking send of an upgraded connection, whole within the socket's
    // send time-out (none: without limit), which signals do not start again.
    int sendWithinSendTimeout(const void* buffer, int length, int flags);

    const bool m_listening;
    // Listening socket, acceptor thread (close() only after it ended).
    std::deque<HeldBack> m_heldBack;
    std::deque<HeldBack> m_ready;
    // Told once that they have no place; bounded, a peer with a connection
    // remembered before one without.
    std::unique_ptr<detail::RefusedPeers> m_refusedPeers;
    // Connection socket: bytes read while it was held back, served first.
    std::string m_preread;
    std::size_t m_prereadOffset = 0;
    long m_handshakeTimeoutMs = 0;
    // Connection socket, its serving thread only: a request head is
    // awaited, and since when its first byte is in.
    bool m_headDue = false;
    bool m_headStarted = false;
    bool m_upgrading = false;
    bool m_answerFailed = false;
    Poco::Clock m_headSince;
    // The answer being sent: from its first send to the next read. Its
    // deadline grows with the bytes handed on (`answerDeadline`).
    bool m_answerStarted = false;
    std::chrono::steady_clock::time_point m_answerSince;
    std::uint64_t m_answerBytes = 0;

    // A connection socket is closed by the thread that serves it and may be
    // released last by the acceptor thread: close() is one step, and the
    // destructor runs after any close() on another thread has returned.
    std::mutex m_closeMutex;
};

} // namespace Wexa::Net
