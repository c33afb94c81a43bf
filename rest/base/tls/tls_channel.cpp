/*
 * Runs one TLS session between a Botan channel and the connection's NetworkLayer. Received bytes
 * enter through OnReceive, and Botan answers within that call through the callbacks: decrypted
 * data goes to Dispatch, encrypted bytes go to Send, and alerts and activation change the state.
 * Bytes to send enter through OnSend and wait in m_pending until the session is active. Failures
 * inside callbacks are noted in m_failed, which OnReceive turns into an exception.
 */
#include "tls_channel.h"

#include <botan/hex.h>
#include <botan/tls_alert.h>
#include <botan/tls_session.h>

#include "ara/rest/exception.h"

namespace ara::rest::tls {

// Takes Botan's alert type as its number: 42 gives kInvalidCertificate, 48 gives
// kInvalidCaCertificate, and a number not listed, such as 80, gives kUnspecifiedCryptoError.
CryptoErrorCode ErrorOfAlert(int type)
{
    switch (type) {
    case 10:
    case 20:
    case 22:
    case 30:
    case 47:
    case 50:
        return CryptoErrorCode::kInvalidMessage;
    case 21:
    case 51:
        return CryptoErrorCode::kDecryptionFailed;
    case 40:
    case 49:
    case 70:
    case 71:
    case 110:
        return CryptoErrorCode::kProtocolError;
    case 41:
    case 42:
    case 43:
    case 44:
    case 45:
    case 46:
    case 111:
    case 113:
    case 114:
    case 115:
        return CryptoErrorCode::kInvalidCertificate;
    case 48:
        return CryptoErrorCode::kInvalidCaCertificate;
    default:
        return CryptoErrorCode::kUnspecifiedCryptoError;
    }
}

TLSChannel::TLSChannel(const std::string& tag, std::weak_ptr<net::NetworkLayer> network_layer)
    : m_logger(tag), m_network_layer(std::move(network_layer)), m_callbacks(*this)
{}

TLSChannel::~TLSChannel() = default;

void TLSChannel::ResetBotanChannel()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_botan.reset();
}

// This enters Setup and no more; the state becomes Open later, in SessionActivated().
void TLSChannel::Open() { ChangeState(crypto::ChannelState::Setup); }

void TLSChannel::Close()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (m_state != crypto::ChannelState::Closed) {
        CloseTLS();
    }
}

void TLSChannel::CloseTLS()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (m_botan && !m_botan->is_closed()) {
        try {
            // close() hands its notification to EmitData before it returns, so it runs while the
            // state still admits sending. A failure is logged, and the state turns Closed all the
            // same.
            m_botan->close();
            m_logger.LogInfo() << "Sent TLS close notification";
        } catch (const std::exception& e) {
            m_logger.LogWarn() << "TLS close failed:" << e.what();
        }
    }
    ChangeState(crypto::ChannelState::Closed);
}

void TLSChannel::ChangeState(crypto::ChannelState state)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // Set first, so a call back into the channel from Changed() finds the new state. It stays set
    // even when the layer is gone.
    m_state = state;
    if (auto layer = m_network_layer.lock()) {
        layer->Changed(state);
    } else {
        m_logger.LogWarn() << "ChangeState failed, NetworkLayer is closing";
    }
}

void TLSChannel::Notify(CryptoErrorCode code)
{
    if (auto layer = m_network_layer.lock()) {
        layer->NotifyErrorHandler(make_error_code(code));
    }
}

// Botan's channel is not safe for concurrent use: the received bytes pass
// it under the same lock as the sends. An error of Botan, and a fatal
// alert, leave through the exception, which ends the connection.
void TLSChannel::OnReceive(const std::uint8_t* bytes, std::size_t length)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (!m_botan || m_state == crypto::ChannelState::Closed) {
        throw CryptoException("TLS channel is closed", CryptoErrorCode::kUnavailable);
    }
    try {
        // The callbacks run inside this call, so the state and m_failed may both have changed when
        // it returns or throws.
        m_botan->received_data(bytes, length);
    } catch (const std::exception& e) {
        m_logger.LogError() << "TLS failed:" << e.what();
        // A callback may have closed the channel before the throw; the layer is not told a second
        // time.
        if (m_state != crypto::ChannelState::Closed) {
            ChangeState(crypto::ChannelState::Closed);
        }
        throw;
    }
    // Set by a wrong sequence number or by an alert other than the close notification. An orderly
    // close returns normally here, and the next OnReceive throws instead.
    if (m_failed) {
        throw CryptoException("TLS session ended by an error", CryptoErrorCode::kProtocolError);
    }
}

void TLSChannel::OnSend(const std::uint8_t* bytes, std::size_t length)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    switch (m_state) {
    case crypto::ChannelState::Open:
        m_botan->send(bytes, length);
        break;
    case crypto::ChannelState::Closed:
        throw CryptoException("Failed to encrypt, TLS channel is already closed", CryptoErrorCode::kUnavailable);
    default:
        // Init and Setup: the plain bytes are kept in order for SessionActivated().
        m_pending.insert(m_pending.end(), bytes, bytes + length);
        break;
    }
}

// For a client the first call comes while m_botan is still null; the state is Init then, so the
// bytes go out.
void TLSChannel::EmitData(const std::uint8_t* data, std::size_t size)
{
    m_logger.LogVerbose() << "Sending" << static_cast<std::uint64_t>(size) << "encrypted bytes";
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    auto layer = m_network_layer.lock();
    // The close notification itself goes out while the state turns Closed.
    if (m_state == crypto::ChannelState::Closed && !(m_botan && m_botan->is_closed())) {
        m_logger.LogWarn() << "Send failed, TLS channel is already closed";
        if (layer) {
            layer->NotifyErrorHandler(make_error_code(CryptoErrorCode::kUnavailable));
        }
        return;
    }
    if (layer) {
        layer->Send(data, size);
    }
}

void TLSChannel::RecordReceived(std::uint64_t sequence, const std::uint8_t* data, std::size_t size)
{
    m_logger.LogVerbose() << "Received" << static_cast<std::uint64_t>(size) << "decrypted bytes";
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // Raised before the comparison, so the first record has to carry 1 and the second 2. Records
    // dropped further down count as well, or later ones would mismatch.
    ++m_records;
    if (sequence != m_records) {
        m_logger.LogError() << "Sequence number mismatch, expected:" << m_records << ", got:" << sequence;
        // The alert leaves through EmitData, so it is sent before Close() changes the state.
        m_botan->send_alert(Botan::TLS::Alert(Botan::TLS::Alert::ILLEGAL_PARAMETER, true));
        Notify(CryptoErrorCode::kProtocolError);
        m_failed = true;
        Close();
        return;
    }
    // Data outside the Open state is reported and dropped, but the session is not marked as
    // failed.
    if (m_state != crypto::ChannelState::Open) {
        m_logger.LogError() << "Receive failed, TLS channel is not open";
        Notify(CryptoErrorCode::kUnavailable);
        return;
    }
    if (auto layer = m_network_layer.lock()) {
        layer->Dispatch(data, size);
    }
}

void TLSChannel::Alert(const Botan::TLS::Alert& alert)
{
    // The close notification is the ordinary end. Other alerts, warnings included, are reported to
    // the layer and end the session as failed.
    if (alert.type() != Botan::TLS::Alert::CLOSE_NOTIFY) {
        m_logger.LogWarn() << "TLS Alert received:" << alert.type_string();
        Notify(ErrorOfAlert(static_cast<int>(alert.type())));
        m_failed = true;
    }
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (m_state != crypto::ChannelState::Closed) {
        CloseTLS();
    }
}

// Botan accepts application data from this callback on, not yet in tls_session_established, so the
// queue is sent here.
void TLSChannel::SessionActivated()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    ChangeState(crypto::ChannelState::Open);
    if (!m_pending.empty()) {
        std::vector<std::uint8_t> pending;
        // Swapped out first, so m_pending is already empty while Botan sends. Calls that queued 5
        // and 3 bytes leave as one send of 8.
        pending.swap(m_pending);
        m_botan->send(pending.data(), pending.size());
    }
}

void TLSChannel::Callbacks::tls_emit_data(const std::uint8_t data[], std::size_t size)
{
    m_channel.EmitData(data, size);
}

void TLSChannel::Callbacks::tls_record_received(std::uint64_t sequence, const std::uint8_t data[], std::size_t size)
{
    m_channel.RecordReceived(sequence, data, size);
}

void TLSChannel::Callbacks::tls_alert(Botan::TLS::Alert alert) { m_channel.Alert(alert); }

bool TLSChannel::Callbacks::tls_session_established(const Botan::TLS::Session& session)
{
    m_channel.m_logger.LogDebug() << "TLS handshake complete, " << session.version().to_string() << " using "
                                  << session.ciphersuite().to_string();
    m_channel.m_logger.LogVerbose() << "TLS Session Id:" << Botan::hex_encode(session.session_id());
    // True lets Botan keep the session in the factory's session manager, for a later resumption.
    return true;
}

void TLSChannel::Callbacks::tls_session_activated() { m_channel.SessionActivated(); }

} // namespace ara::rest::tls
