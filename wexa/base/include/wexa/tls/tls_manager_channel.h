#pragma once

// wexa::tls::TlsManagerChannel: one connection's channel of the TLS channel
// manager plug-in. Towards the REST transport it is a crypto::Channel (plain
// text to send comes in through OnSend, cipher text from the socket through
// OnReceive); towards the plug-in it is the channel's Callbacks (cipher text
// for the socket leaves through send, decrypted text through receive, the
// session's states through state_change).
//
// Open asks the plug-in for tls_active (the client starts its handshake),
// Close for tls_shutdown. Plain text given before the session is active
// waits, up to the pending limit (the connection's buffer limit), and leaves
// in one piece when the plug-in reports tls_active; beyond the limit, and
// once the session has closed, OnSend throws CryptoException instead of
// holding bytes that could never leave. A handshake that ends in closed
// before the session was ever active makes the OnReceive that carried it
// throw, which ends the connection.
//
// One recursive lock serialises every operation, the calls into the plug-in
// and into the connection included: the plug-in calls back from inside its
// own send, receive and change_state on the caller's thread. The destructor
// takes no lock; the owner must not destroy a channel while it is in use.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "ara/rest/allocator.h"
#include "ara/rest/crypto/channel.h"
#include "nx/tls_manager/tls_manager.h"

namespace ara::log {
class Logger;
}

namespace wexa::tls {

class TlsManagerChannel : public ara::rest::crypto::Channel, public nx::tls_manager::Callbacks {
public:
    using PluginChannel = std::unique_ptr<nx::tls_manager::Channel, std::function<void(nx::tls_manager::Channel*)>>;
    static constexpr std::size_t kDefaultPendingLimit = 2097152;

    // Registers itself as the plug-in channel's callbacks.
    TlsManagerChannel(PluginChannel channel, std::weak_ptr<ara::rest::net::NetworkLayer> network_layer,
                      std::size_t pending_limit = kDefaultPendingLimit);
    ~TlsManagerChannel() override;
    TlsManagerChannel(const TlsManagerChannel&) = delete;
    TlsManagerChannel& operator=(const TlsManagerChannel&) = delete;

    void Open() override;
    void Close() override;
    void OnReceive(const std::uint8_t* data, std::size_t length) override;
    void OnSend(const std::uint8_t* data, std::size_t length) override;

    void send(const std::uint8_t* data, std::size_t length) override;
    void receive(std::uint64_t record, const std::uint8_t* data, std::size_t length) override;
    void state_change(nx::tls_manager::State state) override;

    nx::tls_manager::State GetState() const;
    std::size_t GetPendingSize() const;

private:
    void Flush();

    std::weak_ptr<ara::rest::net::NetworkLayer> m_network_layer;
    PluginChannel m_channel;
    ara::log::Logger& m_logger;
    nx::tls_manager::State m_state = nx::tls_manager::State::tls_setup;
    bool m_was_active = false;
    std::size_t m_pending_limit;
    std::vector<std::uint8_t, ara::rest::StdAllocator<std::uint8_t>> m_pending;
    mutable std::recursive_mutex m_lock;
};

} // namespace wexa::tls
