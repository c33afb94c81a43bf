#pragma once

// One TLS channel over one connected TCP descriptor, the common part of the
// server and the client session. The session never owns the descriptor; it
// reads and writes it with plain receive and send calls and leaves blocking
// mode, time-outs and closing to the socket object that holds it.
//
// I/O rules:
// - Every record the channel emits is queued and the queue is sent out in
//   full before the operation that made it returns (handshake flights,
//   alerts, application data alike), so a short send never loses a record.
// - A read hands out queued plaintext first; only with none queued does it
//   receive, whole records at a time, until plaintext, the end of the
//   stream or an error. It never blocks in a receive: it waits for the
//   descriptor in poll, under one deadline for the whole read, so that
//   records without plaintext (alerts, empty records, a record in pieces)
//   and signals count against the deadline instead of starting the wait
//   again. A reader that waits for the peer itself (the server socket)
//   takes one pass at a time.
// - The handshake runs until the channel is active or closed, bounded by a
//   time-out.
//
// One thread at a time per session; sessions share only the context's
// stateless credentials and policy.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <botan/tls_callbacks.h>
#include <botan/tls_channel.h>
#include <botan/x509cert.h>

namespace Botan {

class BotanSocket : public TLS::Callbacks {
public:
    using AlertFunc = std::function<void(std::string&)>;
    using ClientVerifyFunc =
        std::function<int(int, const std::vector<X509_Certificate>&, const std::string&, int)>;

    explicit BotanSocket(int sd);
    ~BotanSocket() override;
    BotanSocket(const BotanSocket&) = delete;
    BotanSocket& operator=(const BotanSocket&) = delete;

    using Clock = std::chrono::steady_clock;

    // Up to `bytesToRead` bytes of plaintext, waiting for the peer until
    // `deadline` at most (a deadline already passed: one look, no wait). 0:
    // the stream has ended (peer closed, close_notify, fatal alert, TLS
    // error) or the channel is not active. Negative: errno EAGAIN when the
    // deadline passed without plaintext, else the errno of a failed receive.
    int readData(void* buffer, int bytesToRead, Clock::time_point deadline = Clock::time_point::max());
    // Encrypts all `size` bytes and sends every record: `size` once all is
    // on the wire, 0 when the channel is not active, negative when a send
    // failed (errno; the unsent records stay queued). Throws
    // std::runtime_error without a channel.
    int write(const void* buffer, std::size_t size);
    // Sends every queued record; the bytes sent, negative on a failed send.
    // A descriptor that takes nothing is waited for up to its send time-out
    // (the default one when it has none).
    int writeSocket();
    int writeSocketImpl(const void* buffer, std::size_t size) const;
    // Queued plaintext, at most `size` bytes, from one record.
    int receiveAppData(void* buffer, std::size_t size);
    // One receive (`flags` as recv's); false on the end of the stream or a
    // failed receive.
    bool readFromSocket(uint8_t* buffer, std::size_t size, std::size_t& readBytes, int flags = 0) const;
    // One receive of at most `bytesToRead` bytes fed to the channel; the
    // bytes the channel still wants for its record. `error`: the receive
    // ended or failed, or the channel refused the bytes.
    int triggerReadSocket(int bytesToRead, bool& error, int flags = 0);
    // One pass of a reader that waits for the peer itself: queued
    // plaintext, or one receive of what has arrived (without waiting) fed
    // to the channel. Plaintext (> 0); 0 when the stream has ended or the
    // channel is not active; -1 with errno EAGAIN when what came carried no
    // plaintext (an alert, a record not yet whole, nothing at all); -1 with
    // errno when the receive failed.
    int readPass(void* buffer, int bytesToRead);

    // The same without waiting, for a reactor: plaintext (> 0), 0 at the
    // end of the stream, -1 with errno EAGAIN when no whole record is there.
    int readAvailable(void* buffer, std::size_t size);
    // Encrypts all `size` bytes and sends what the descriptor takes now;
    // the rest stays queued. -1 (errno) when the connection failed.
    int writeAvailable(const void* buffer, std::size_t size);
    // Sends what is queued without waiting: the bytes sent, -1 on failure.
    int flushAvailable();
    bool hasPendingOutput() const { return !m_pendingSend.empty(); }

    // Plaintext waiting to be read: what a reader's poll must see.
    std::size_t pendingPlaintext() const;
    bool isActive() const;
    bool isClosed() const;
    // Sends close_notify once, without waiting for a descriptor that takes
    // nothing.
    void closeNotify();

    void setAlertFunc(AlertFunc func) { m_alertFunc = std::move(func); }
    void setClientVerifyFunc(ClientVerifyFunc func) { m_ClientVerifyFunc = std::move(func); }

    // Only a protocol the client offered: "tls1.2", or no answer at all.
    std::string tls_server_choose_app_protocol(const std::vector<std::string>& clientProtos) override;

    void tls_emit_data(const uint8_t data[], std::size_t size) override;
    void tls_record_received(uint64_t seqNo, const uint8_t data[], std::size_t size) override;
    void tls_alert(TLS::Alert alert) override;

    static constexpr int defaultTimeoutMs = 60000;
    static constexpr int readChunk = 16 * 1024 + 2048;

protected:
    // Reads until the channel is active or closed, a read fails or
    // `timeoutMs` is over; true when active.
    bool runHandshake(int timeoutMs);
    void logEstablished(const TLS::Session& session) const;
    virtual const char* roleName() const = 0;

    AlertFunc m_alertFunc;
    ClientVerifyFunc m_ClientVerifyFunc;
    int m_socket;
    std::unique_ptr<TLS::Channel> m_channel;
    std::size_t m_receivePos = 0;
    std::size_t m_sendPos = 0;
    std::deque<std::vector<uint8_t>> m_pendingReceived;
    std::deque<std::vector<uint8_t>> m_pendingSend;
    bool m_closed = false;

private:
    bool sendQueued(bool wait);
    // Until the descriptor is readable (true) or `deadline` has passed
    // (false); a signal does not start the wait again.
    bool waitReadable(Clock::time_point deadline) const;
    // Queued plaintext, or one receive (`flags`) fed to the channel: what
    // readData and readPass give, except that records without plaintext
    // give -1 with `nothingYet` set.
    int readOnce(void* buffer, int bytesToRead, int flags, bool& nothingYet);

    std::vector<uint8_t> m_readBuffer;
    std::size_t m_queuedPlaintext = 0;
    // errno of the last failed receive; 0 when the peer ended the stream.
    mutable int m_readErrno = 0;
    bool m_closeNotifySent = false;
};

} // namespace Botan
