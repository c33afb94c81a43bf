/*
 * Drives one TLS or DTLS session for its owner, as client or server. The owner registers callbacks
 * first, then requests tls_active, which creates the endpoint; after that, received and outgoing
 * data pass through the endpoint, whose results come back through the adapter. On a shutdown
 * request the endpoint is closed and, if the policy supports it, incoming records are scanned here
 * until the peer's alert arrives. Exceptions from the endpoint end in close_after(), which reports
 * the state closed and lets none through to the owner.
 */
#include "channels.h"

#include <cstring>
#include <exception>

#include "helpers.h"
#include "policies.h"

namespace nx::tls_manager_botan {

using nx::tls_manager::State;

namespace {

// The record type stays readable in TLS 1.2 and DTLS 1.2 even when the body is encrypted, so an
// alert can be told without the keys.
constexpr std::uint8_t alert_record = 21;
// Record headers: type, version, length for TLS; type, version, epoch,
// sequence number, length for DTLS.
constexpr std::size_t tls_header = 5;
constexpr std::size_t dtls_header = 13;
// The largest record body either protocol allows, protection included.
constexpr std::size_t max_record_body = (1 << 14) + 2048;

// Returns 0 when the identity was copied or is empty, otherwise the size needed, with the buffer
// untouched. "client1" and a size of 4 give 7; a size of 7 gives 0 and seven bytes without a
// terminator.
std::size_t copy_identity(const std::string& identity, char* buffer, std::size_t size)
{
    if (identity.empty()) {
        return 0;
    }
    if (identity.size() > size || buffer == nullptr) {
        return identity.size();
    }
    std::memcpy(buffer, identity.data(), identity.size());
    return 0;
}

} // namespace

template <typename Interface>
Channel_core<Interface>::Channel_core(Channel_parts parts) : m_parts(std::move(parts)), m_logger(m_parts.instance)
{}

template <typename Interface>
Channel_core<Interface>::~Channel_core()
{
    // The endpoint refers to the adapter and to the parts.
    m_endpoint.reset();
}

template <typename Interface>
void Channel_core<Interface>::register_callbacks(nx::tls_manager::Callbacks& callbacks)
{
    // Before the handshake a new registration simply replaces the adapter, since nothing refers to
    // the old one yet.
    if (m_endpoint) {
        // The endpoint keeps the adapter it was made with.
        m_logger.error() << side() << " callbacks cannot change once the handshake was requested";
        return;
    }
    m_adapter = m_parts.callbacks_factory.create_callbacks_adapter(&callbacks, m_parts.name, m_parts.instance,
                                                                   m_parts.release, true, m_parts.peer_identity);
    // Lets a client pass on pins that were registered before there was an adapter.
    on_new_adapter();
    m_logger.debug() << side() << " callbacks registered";
}

// Without an endpoint, only tls_active with registered callbacks has an effect. With one, only
// closed and tls_shutdown do.
template <typename Interface>
void Channel_core<Interface>::change_state(State state)
{
    m_logger.info() << side() << " change state requested: " << helpers::to_string(state);
    try {
        if (!m_endpoint) {
            if (state == State::tls_active && m_adapter) {
                m_logger.debug() << side() << " handshake requested";
                // A client's hello goes out during this call, when m_endpoint is still null. An
                // owner that calls receive() from inside its send callback would be turned away.
                m_endpoint = create_endpoint();
                if (m_endpoint) {
                    m_logger.debug() << side() << " channel created";
                } else {
                    m_logger.error() << side() << " channel not created";
                }
            } else {
                m_logger.fatal() << side() << " change state requested without channel/registered callbacks";
            }
            return;
        }
        if (state == State::closed) {
            m_logger.debug() << side() << " closing channel";
            m_awaiting_peer_alert = false;
            if (!m_endpoint->is_closed()) {
                m_endpoint->close();
            }
            // Reported even if the endpoint was closed already, so the owner gets an answer to its
            // request.
            m_adapter->set_state(State::closed);
        } else if (state == State::tls_shutdown) {
            m_logger.debug() << side() << " shutting down channel";
            // Set before close(), which already calls back into the adapter to send the
            // close_notify.
            m_adapter->set_shutdown_requested(true);
            if (m_endpoint->is_closed()) {
                m_adapter->set_state(State::closed);
                return;
            }
            m_endpoint->close();
            if (graceful_shutdown_support(*m_parts.policy)) {
                // The state closed is held back until the peer's alert comes. No timer runs here,
                // so an owner that will not wait can request closed.
                m_awaiting_peer_alert = true;
            } else {
                m_adapter->set_state(State::closed);
            }
        } else {
            m_logger.warn() << side() << " ignoring requested change state";
        }
    } catch (const std::exception& error) {
        close_after(error.what());
    } catch (...) {
        close_after("unexpected exception");
    }
}

template <typename Interface>
void Channel_core<Interface>::receive(const std::uint8_t* data, std::size_t length)
{
    if (!m_endpoint) {
        // A usage error of the owner; reported, never thrown across the
        // plug-in's boundary.
        m_logger.fatal() << side() << " receive called without channel";
        return;
    }
    try {
        // The endpoint is closed by now, so the records go to the scan below and no longer to it.
        if (m_awaiting_peer_alert) {
            await_peer_alert(data, length);
            return;
        }
        // The adapter's callbacks run inside this call. The result is the number of bytes missing
        // from an incomplete record, 0 if none are.
        const std::size_t needed = m_endpoint->received_data(data, length);
        if (needed > 0) {
            m_logger.debug() << side() << " needs " << static_cast<std::uint64_t>(needed) << " byte(s) to proceed";
        }
    } catch (const std::exception& error) {
        close_after(error.what());
    } catch (...) {
        close_after("unexpected exception");
    }
}

template <typename Interface>
void Channel_core<Interface>::send(const std::uint8_t* data, std::size_t length)
{
    if (!m_endpoint) {
        m_logger.fatal() << side() << " send called without channel";
        return;
    }
    try {
        m_endpoint->send(data, length);
    } catch (const std::exception& error) {
        close_after(error.what());
    } catch (...) {
        close_after("unexpected exception");
    }
}

template <typename Interface>
void Channel_core<Interface>::timeout_check()
{
    // Retransmission is needed for the DTLS handshake alone; a stream transport delivers by
    // itself, and a closed endpoint has nothing to repeat.
    if (!m_endpoint || !m_parts.datagram || m_awaiting_peer_alert) {
        return;
    }
    try {
        m_endpoint->timeout_check();
    } catch (const std::exception& error) {
        close_after(error.what());
    } catch (...) {
        close_after("unexpected exception");
    }
}

// Called from catch blocks, so it handles failures of its own: an exception while closing is
// logged and goes no further.
template <typename Interface>
void Channel_core<Interface>::close_after(const std::string& what)
{
    m_logger.error() << side() << " exception caught: '" << what << "'. TLS session will be closed";
    m_awaiting_peer_alert = false;
    try {
        if (m_endpoint && !m_endpoint->is_closed()) {
            m_endpoint->close();
        }
        if (m_adapter) {
            m_adapter->set_state(State::closed);
        }
    } catch (...) {
        m_logger.error() << side() << " closing failed as well";
    }
}

// Walks over whole records by their headers until one is an alert. Input may arrive in pieces of
// any size; an unfinished record stays in m_record_buffer for the next call.
template <typename Interface>
void Channel_core<Interface>::await_peer_alert(const std::uint8_t* data, std::size_t length)
{
    m_record_buffer.insert(m_record_buffer.end(), data, data + length);
    const std::size_t header = m_parts.datagram ? dtls_header : tls_header;
    std::size_t offset = 0;
    while (m_record_buffer.size() - offset >= header) {
        const std::uint8_t* record = m_record_buffer.data() + offset;
        // The length is the last two header bytes, high byte first: index 3 and 4 for TLS, 11 and
        // 12 for DTLS. The bytes 1 and 2 give 258.
        const std::size_t body = (std::size_t(record[header - 2]) << 8) | record[header - 1];
        // The field could say up to 65535; the limit of 18432 bounds what is buffered. receive()
        // catches the exception and closes the session.
        if (body > max_record_body) {
            m_record_buffer.clear();
            throw std::runtime_error("Malformed record while waiting for the peer's close_notify");
        }
        // The header is enough: the body may be encrypted, so any alert counts as the peer's end.
        if (record[0] == alert_record) {
            m_awaiting_peer_alert = false;
            m_record_buffer.clear();
            m_adapter->set_state(State::closed);
            return;
        }
        // With a TLS body of 100 and 60 bytes at hand, 60 is less than 105, so the record waits
        // for more data.
        if (m_record_buffer.size() - offset < header + body) {
            break;
        }
        offset += header + body; // data the owner can no longer read
    }
    // Drops the skipped records and keeps the unfinished rest at the front, where the next call
    // expects a header.
    m_record_buffer.erase(m_record_buffer.begin(), m_record_buffer.begin() + static_cast<std::ptrdiff_t>(offset));
}

template <typename Interface>
void Channel_core<Interface>::destruct()
{
    m_logger.debug() << side() << " destruct called";
    if (m_endpoint && !m_endpoint->is_closed()) {
        m_logger.warn() << side() << " destruct called with opened channel";
    }
    // The channel must come from new, and the pointer is dead afterwards. Calling this from inside
    // one of the channel's callbacks would return into a deleted object.
    delete this;
}

template <typename Interface>
std::size_t Channel_core<Interface>::get_local_identity(char* buffer, std::size_t size)
{
    try {
        auto& credentials = *m_parts.credentials;
        // A client's own identity is its PSK identity, a server's is its hint;
        // get_remote_identity() swaps the two.
        return copy_identity(is_client() ? credentials.psk_identity("", "", "") : credentials.psk_identity_hint("", ""),
                             buffer, size);
    } catch (...) {
        return 0;
    }
}

template <typename Interface>
std::size_t Channel_core<Interface>::get_remote_identity(char* buffer, std::size_t size)
{
    try {
        auto& credentials = *m_parts.credentials;
        return copy_identity(is_client() ? credentials.psk_identity_hint("", "") : credentials.psk_identity("", "", ""),
                             buffer, size);
    } catch (...) {
        return 0;
    }
}

// The template's members are defined in this file, so other files can link against these two
// instantiations alone.
template class Channel_core<Client_base>;
template class Channel_core<nx::tls_manager::Server>;

Client_impl::Client_impl(Channel_parts parts, Botan::TLS::Server_Information server)
    : Channel_core(std::move(parts)), m_server(std::move(server))
{
    m_logger.debug() << "TLS client created";
}

Client_impl::~Client_impl()
{
    m_logger.debug() << "TLS client destroyed";
    // m_server is destroyed before the base destructor runs, so the endpoint made with it is
    // dropped here first.
    m_endpoint.reset();
}

void Client_impl::register_pinning(const std::vector<std::string>& hashes)
{
    // Kept as well as passed on, because an adapter registered later starts without pins and gets
    // them from on_new_adapter().
    m_pinning_hashes = hashes;
    if (m_adapter) {
        m_adapter->set_pinning_hashes(m_pinning_hashes);
    }
}

void Client_impl::on_new_adapter() { m_adapter->set_pinning_hashes(m_pinning_hashes); }

// Relies on change_state() having checked that there is an adapter. The adapter and the parts are
// passed by reference and stay in use by the endpoint.
std::unique_ptr<Botan::TLS::Channel> Client_impl::create_endpoint()
{
    auto& factory = m_parts.channel_factory;
    return m_parts.datagram ? factory.create_dtls_client(*m_adapter, *m_parts.session_manager, *m_parts.credentials,
                                                         *m_parts.policy, m_server)
                            : factory.create_tls_client(*m_adapter, *m_parts.session_manager, *m_parts.credentials,
                                                        *m_parts.policy, m_server);
}

Server_impl::Server_impl(Channel_parts parts) : Channel_core(std::move(parts))
{
    m_logger.debug() << "TLS server created";
}

Server_impl::~Server_impl() { m_logger.debug() << "TLS server destroyed"; }

// Server counterpart of the client's method; m_parts.datagram picks DTLS or TLS, and no peer name
// is passed.
std::unique_ptr<Botan::TLS::Channel> Server_impl::create_endpoint()
{
    auto& factory = m_parts.channel_factory;
    return m_parts.datagram
        ? factory.create_dtls_server(*m_adapter, *m_parts.session_manager, *m_parts.credentials, *m_parts.policy)
        : factory.create_tls_server(*m_adapter, *m_parts.session_manager, *m_parts.credentials, *m_parts.policy);
}

} // namespace nx::tls_manager_botan
