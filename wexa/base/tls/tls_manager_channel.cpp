/*
 * Stands between a REST connection and a TLS plug-in, with plaintext on one side and TLS records
 * on the other. OnSend gives plaintext to the plug-in, whose records come back through send and go
 * to the network layer; OnReceive gives it records, whose plaintext comes back through receive and
 * is dispatched. Plaintext offered before the session is active waits in m_pending until
 * state_change reports tls_active and calls Flush. One mutex guards state and buffer; it is
 * recursive because Flush re-enters OnSend while state_change still holds it.
 */
#include "wexa/tls/tls_manager_channel.h"

#include <string>

#include "ara/log/logger.h"
#include "ara/log/logging.h"
#include "ara/rest/error_code.h"
#include "ara/rest/exception.h"
#include "ara/rest/net/network_layer.h"
#include "wexa/util/log_level.h"

namespace wexa::tls {
namespace {

using nx::tls_manager::State;

// What the transport hears of the plug-in's states; shutdown is not passed
// on.
bool transport_state(State state, ara::rest::crypto::ChannelState& reported)
{
    // A false return leaves reported unwritten, so the caller may read it only after true. The
    // default also takes values that have no case of their own.
    switch (state) {
    case State::closed:
        reported = ara::rest::crypto::ChannelState::Closed;
        return true;
    case State::tls_not_active:
        reported = ara::rest::crypto::ChannelState::Init;
        return true;
    case State::tls_active:
        reported = ara::rest::crypto::ChannelState::Open;
        return true;
    case State::tls_setup:
        reported = ara::rest::crypto::ChannelState::Setup;
        return true;
    default:
        return false;
    }
}

} // namespace

TlsManagerChannel::TlsManagerChannel(PluginChannel channel, std::weak_ptr<ara::rest::net::NetworkLayer> network_layer,
                                     std::size_t pending_limit)
    : m_network_layer(std::move(network_layer)), m_channel(std::move(channel)),
      m_logger(ara::log::CreateLogger("WEXA", "NX WEXA")), m_pending_limit(pending_limit),
      m_pending(ara::rest::StdAllocator<std::uint8_t>(ara::rest::GetDefaultAllocator()))
{
    // Checked once here, since the other methods dereference the pointer without a test.
    if (!m_channel) {
        throw ara::rest::InvalidArgumentException("TlsManagerChannel needs a channel of the TLS manager");
    }
    // Comes last, when all members are built: callbacks into this object may arrive from here on.
    m_channel->register_callbacks(*this);
}

// The plug-in channel goes first: it may still name its callbacks (this
// object) while it ends.
TlsManagerChannel::~TlsManagerChannel() { m_channel.reset(); }

void TlsManagerChannel::Open()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // This only asks for the session. m_state changes when the plug-in reports through
    // state_change, and until then OnSend keeps buffering.
    m_channel->change_state(State::tls_active);
}

void TlsManagerChannel::Close()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // A session still being set up is ended like an active one; in the other states there is
    // nothing to ask for, so a repeated Close after the closed report does nothing.
    if (m_state != State::tls_active && m_state != State::tls_setup) {
        return;
    }
    try {
        m_channel->change_state(State::tls_shutdown);
    } catch (const std::exception& e) {
        m_logger.LogWarn() << std::string("TLS manager shutdown failed: ") + e.what();
    }
}

void TlsManagerChannel::OnSend(const std::uint8_t* data, std::size_t length)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (m_state == State::tls_active) {
        if (util::LogLevel::IsDebugEnabled(m_logger)) {
            m_logger.LogDebug() << "Sending through TLS manager size" << static_cast<std::uint64_t>(length);
        }
        m_channel->send(data, length);
        return;
    }
    if (m_state == State::closed) {
        throw ara::rest::CryptoException("Cannot send, the TLS session is closed",
                                         ara::rest::CryptoErrorCode::kUnavailable);
    }
    // Subtracting avoids the wrap-around that size plus a huge length could give. It cannot go
    // below zero, because this check keeps m_pending within the limit. With a limit of 10 and 6
    // bytes held, 5 more are refused whole and 4 are accepted.
    if (length > m_pending_limit - m_pending.size()) {
        throw ara::rest::CryptoException("Cannot send " + std::to_string(length) + " bytes before the TLS session is active: " +
                                             std::to_string(m_pending.size()) + " bytes wait already, the limit is " +
                                             std::to_string(m_pending_limit),
                                         ara::rest::CryptoErrorCode::kUnavailable);
    }
    if (util::LogLevel::IsDebugEnabled(m_logger)) {
        m_logger.LogDebug() << "TLS not initialized, saving to buffer data with size" << static_cast<std::uint64_t>(length);
    }
    m_pending.reserve(m_pending.size() + length);
    m_pending.insert(m_pending.end(), data, data + length);
}

void TlsManagerChannel::OnReceive(const std::uint8_t* data, std::size_t length)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (util::LogLevel::IsDebugEnabled(m_logger)) {
        m_logger.LogDebug() << "Receiving through TLS manager size" << static_cast<std::uint64_t>(length);
    }
    m_channel->receive(data, length);
    // Read after the plug-in has handled the bytes, since its state_change may arrive during that
    // call. Closed without ever having been active means a failed handshake; after an active
    // session it is a normal end and raises nothing.
    if (m_state == State::closed && !m_was_active) {
        throw ara::rest::CryptoException("TLS handshake failed", ara::rest::CryptoErrorCode::kProtocolError);
    }
}

void TlsManagerChannel::send(const std::uint8_t* data, std::size_t length)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // The channel does not own the layer. The locked pointer keeps it alive for this call; once it
    // is gone the records are dropped without an error.
    auto layer = m_network_layer.lock();
    if (!layer) {
        return;
    }
    if (util::LogLevel::IsDebugEnabled(m_logger)) {
        m_logger.LogDebug() << "Sending to network from TLS manager with size" << static_cast<std::uint64_t>(length);
    }
    layer->Send(data, length);
}

void TlsManagerChannel::receive(std::uint64_t, const std::uint8_t* data, std::size_t length)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    auto layer = m_network_layer.lock();
    if (!layer) {
        return;
    }
    if (util::LogLevel::IsDebugEnabled(m_logger)) {
        m_logger.LogDebug() << "Received from TLS manager data of size" << static_cast<std::uint64_t>(length);
    }
    layer->Dispatch(data, length);
}

void TlsManagerChannel::state_change(State state)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (util::LogLevel::IsDebugEnabled(m_logger)) {
        m_logger.LogDebug() << "TLS manager state changed to" << static_cast<std::uint8_t>(state);
    }
    // Must precede Flush: with the old state still in place, OnSend would put the bytes back into
    // the buffer instead of sending them.
    m_state = state;
    if (state == State::tls_active) {
        m_was_active = true;
    }
    ara::rest::crypto::ChannelState reported;
    if (transport_state(state, reported)) {
        if (auto layer = m_network_layer.lock()) {
            layer->Changed(reported);
        }
    }
    if (state == State::tls_active) {
        Flush();
    }
}

// Everything held back leaves in one piece, also when the connection is
// gone (the plug-in then finds no one to hand its records to).
void TlsManagerChannel::Flush()
{
    if (m_pending.empty()) {
        return;
    }
    std::vector<std::uint8_t, ara::rest::StdAllocator<std::uint8_t>> pending{
        ara::rest::StdAllocator<std::uint8_t>(ara::rest::GetDefaultAllocator())};
    // Empties the member before sending, so the bytes cannot be sent a second time by a later
    // tls_active report.
    pending.swap(m_pending);
    OnSend(pending.data(), pending.size());
}

nx::tls_manager::State TlsManagerChannel::GetState() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_state;
}

std::size_t TlsManagerChannel::GetPendingSize() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_pending.size();
}

} // namespace wexa::tls
