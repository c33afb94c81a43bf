#pragma once

// A buffered connection that puts a crypto channel between its plain
// streams and the socket when its manager has a channel factory (and the
// factory makes a channel), and stays a plain BufferedConnection otherwise.
// With a channel, the HTTP layer writes plain text into GetOutputStream(),
// Send() hands it to the channel, and the channel's cipher text comes back
// through Send(bytes, length); received cipher text passes the channel under
// the channel lock and its plain text arrives through Dispatch.
//
// Decrypted bytes beyond the plain input buffer's limit are held back, not
// dropped: the next ReadSome hands them over before it reads the socket
// again, so a reader that lags pauses the reading instead of losing data.
// A failed cipher-text write reports 1002 and ends the connection.

#include <atomic>
#include <mutex>
#include <string>

#include "ara/rest/crypto/channel.h"
#include "ara/rest/net/buffered_connection.h"

namespace ara::rest::net {

class CryptoConnection : public BufferedConnection {
public:
    explicit CryptoConnection(ConnectionManager& manager);
    ~CryptoConnection() override;

    void Send(const std::uint8_t* bytes, std::size_t length) override;
    void Dispatch(const std::uint8_t* bytes, std::size_t length) override;
    void Changed(crypto::ChannelState state) override;
    void InitiateClose() override;
    void Send() override;
    // Declines with a channel: the channel takes the plain text.
    bool SendPieces(const std::string_view* pieces, std::size_t count) override;
    std::ostream& GetOutputStream() override;
    std::istream& GetInputStream() override;
    void Configure(const config::Configuration& configuration) override;
    void ReadSome(std::function<void(std::size_t)>&& handler) override;
    std::size_t OnRead(std::size_t count) override;
    virtual crypto::ChannelPointer MakeChannel(const crypto::ChannelFactory& factory) = 0;

    bool HasChannel() const;

private:
    std::size_t MovePendingIntoInput();

    util::Logger m_crypto_logger;
    crypto::ChannelPointer m_channel;
    StreamBuffer m_plain_output;
    StreamBuffer m_plain_input;
    std::ostream m_plain_output_stream;
    std::istream m_plain_input_stream;
    // Decrypted bytes that found no room in m_plain_input yet.
    std::string m_pending;
    std::size_t m_max_buffer_size;
    mutable std::mutex m_channel_lock;
    // m_channel.get(), published under the channel lock: a plain connection
    // asks several times per request whether it has a channel, and the
    // flush reads the channel without the lock, so both read this instead.
    std::atomic<crypto::Channel*> m_current_channel{nullptr};
};

} // namespace ara::rest::net
