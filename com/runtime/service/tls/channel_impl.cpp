/*
 * Carries bytes between a connection and a plug-in channel. Ciphertext is asked for in turns,
 * first a record's 5-byte header and then the body length it states, and goes to the plug-in,
 * which calls back with plaintext, outgoing ciphertext or a new state. Plaintext is delivered in
 * the sizes the connection's user asks for: m_wanted holds the latest answer, and each delivery
 * replaces it. The plug-in channel has to be set before register_callbacks, which passes the
 * registration on only to a channel that is there.
 */
#include "channel_impl.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "oz/com/payload_buffer_manager.h"

namespace oz::com::service::tls {

namespace {

using Control = net::Connection::Control;

constexpr std::uint64_t record_header_size = 5;

} // namespace

// States without a case of their own, such as the plug-in's tls_shutdown, come out as closed.
State from_manager_state(nx::tls_manager::State state) noexcept
{
    switch (state) {
    case nx::tls_manager::State::tls_not_active:
        return State::tls_not_active;
    case nx::tls_manager::State::tls_active:
        return State::tls_active;
    case nx::tls_manager::State::tls_setup:
        return State::tls_setup;
    default:
        return State::closed;
    }
}

nx::tls_manager::State to_manager_state(State state) noexcept
{
    switch (state) {
    case State::tls_not_active:
        return nx::tls_manager::State::tls_not_active;
    case State::tls_active:
        return nx::tls_manager::State::tls_active;
    case State::tls_setup:
        return nx::tls_manager::State::tls_setup;
    default:
        return nx::tls_manager::State::closed;
    }
}

Channel_impl::Channel_impl(std::shared_ptr<nx::tls_manager::Component> tls_manager,
                           std::shared_ptr<oz::com::Payload_buffer_manager> buffers)
    : m_tls_manager(std::move(tls_manager)), m_buffers(std::move(buffers))
{}

Channel_impl::~Channel_impl()
{
    // Runs before the members are released, so the plug-in's component, which m_tls_manager keeps
    // alive, still exists while its channel is destructed.
    if (m_manager_channel != nullptr) {
        m_manager_channel->destruct();
    }
}

Control Channel_impl::change_state(State state)
{
    if (m_manager_channel != nullptr) {
        m_manager_channel->change_state(to_manager_state(state));
    }
    // Framing starts afresh: the next ciphertext is taken for a record header.
    m_finish_requested = false;
    m_next_read_size = record_header_size;
    m_record_body_expected = false;
    return {record_header_size, Control::proceed};
}

void Channel_impl::register_callbacks(tls::Callbacks& callbacks)
{
    m_callbacks = &callbacks;
    if (m_manager_channel != nullptr) {
        m_manager_channel->register_callbacks(*this);
    }
}

void Channel_impl::send_plaintext(const nx::com::runtime::Payload_view& plaintext)
{
    if (m_manager_channel != nullptr) {
        m_manager_channel->send(plaintext.begin, plaintext.size());
    }
}

Control Channel_impl::receive_ciphertext(const nx::com::runtime::Payload_view& ciphertext)
{
    // The plug-in gets the header bytes too, since it puts the records together itself. Plaintext
    // callbacks run inside this call, so m_finish_requested is up to date when the body branch
    // reads it.
    if (m_manager_channel != nullptr) {
        m_manager_channel->receive(ciphertext.begin, ciphertext.size());
    }
    // Size alone cannot tell a header from a body, as a body may be 5 bytes long too;
    // m_record_body_expected decides. The length is big-endian: header bytes 3 and 4 of 0x01 and
    // 0x2C ask for 300 bytes next.
    if (!m_record_body_expected && ciphertext.size() == record_header_size) {
        m_finish_requested = false;
        m_record_body_expected = true;
        m_next_read_size = static_cast<std::uint64_t>(ciphertext.begin[3]) << 8 | ciphertext.begin[4];
        return {m_next_read_size, Control::proceed};
    }
    m_record_body_expected = false;
    m_next_read_size = record_header_size;
    return {record_header_size, m_finish_requested ? Control::finish : Control::proceed};
}

void Channel_impl::timeout_check()
{
    if (m_manager_channel != nullptr) {
        m_manager_channel->timeout_check();
    }
}

void Channel_impl::send(const std::uint8_t* data, std::size_t length)
{
    if (m_callbacks == nullptr) {
        return;
    }
    // Copied, so that the view owns its bytes and stays valid after the plug-in's pointer is gone.
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(data, data + length);
    m_callbacks->send(nx::com::runtime::Payload_view(std::move(bytes)));
}

void Channel_impl::renew_plaintext_buffer()
{
    try {
        // receive appends to this buffer, so it relies on getting it empty. Callers make sure that
        // m_callbacks is set.
        m_plaintext_buffer = m_buffers->get_payload_buffer(static_cast<std::size_t>(m_wanted.size));
    } catch (const std::exception&) {
        // A size no buffer can hold (it may come from the peer) ends the
        // connection; nothing may be thrown back into the plug-in.
        m_plaintext_buffer.reset();
        m_wanted = {0, Control::stop};
        m_callbacks->state_change(State::closed);
    }
}

void Channel_impl::receive_datagram(std::uint64_t sequence_number, const std::uint8_t* data, std::size_t length)
{
    if (length == 0 || m_wanted.size == 0 || m_callbacks == nullptr) {
        return;
    }
    // Pieces of at most the size asked for, as views into one buffer that
    // holds exactly the datagram, so that its user can tell where it ends;
    // an answer other than proceed drops the rest of it.
    std::shared_ptr<std::vector<std::uint8_t>> datagram;
    try {
        datagram = m_buffers->get_payload_buffer(length);
        datagram->assign(data, data + length);
    } catch (const std::exception&) {
        m_wanted = {0, Control::stop};
        m_callbacks->state_change(State::closed);
        return;
    }
    const std::uint8_t* next = datagram->data();
    const std::uint8_t* const end = next + datagram->size();
    while (next != end && m_wanted.size != 0) {
        // If the user keeps asking for 500, a datagram of 1200 bytes arrives as pieces of 500, 500
        // and 200.
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(end - next, m_wanted.size));
        m_wanted = m_callbacks->receive(sequence_number, nx::com::runtime::Payload_view(datagram, next, next + piece));
        next += piece;
        if (m_wanted.action != Control::proceed) {
            return;
        }
    }
}

void Channel_impl::receive(std::uint64_t sequence_number, const std::uint8_t* data, std::size_t length)
{
    if (m_datagram) {
        receive_datagram(sequence_number, data, length);
        return;
    }
    // Plaintext nobody asked for (before the session is up, or after the
    // user asked for nothing) is dropped.
    while (length > 0 && m_wanted.size != 0 && m_callbacks != nullptr) {
        if (!m_plaintext_buffer) {
            renew_plaintext_buffer();
            if (!m_plaintext_buffer) {
                return;
            }
        }
        // If 10 bytes are wanted and 4 arrive, they are kept, m_wanted.size falls to 6 and the
        // next call goes on filling the same buffer. If 4 are wanted and 10 arrive, 4 are
        // delivered and the loop offers the other 6 to the user's next request.
        const auto taken = static_cast<std::size_t>(std::min<std::uint64_t>(length, m_wanted.size));
        m_plaintext_buffer->insert(m_plaintext_buffer->end(), data, data + taken);
        data += taken;
        length -= taken;
        m_wanted.size -= taken;
        if (m_wanted.size != 0) {
            return;
        }
        // The delivered buffer now belongs to the holders of the view.
        m_wanted = m_callbacks->receive(sequence_number, nx::com::runtime::Payload_view(std::move(m_plaintext_buffer)));
        if (m_wanted.size != 0) {
            renew_plaintext_buffer();
        }
        if (m_wanted.action == Control::finish) {
            // Kept for receive_ciphertext, which passes it to the connection at the end of the
            // record.
            m_finish_requested = true;
            return;
        }
    }
}

void Channel_impl::state_change(nx::tls_manager::State state)
{
    if (m_callbacks == nullptr) {
        return;
    }
    m_wanted = m_callbacks->state_change(from_manager_state(state));
    // A stream session starts with a new buffer, so bytes left from an unfinished piece are not
    // mixed in. Datagrams get a buffer of their own on arrival.
    if (!m_datagram && m_wanted.action == Control::proceed && m_wanted.size != 0) {
        renew_plaintext_buffer();
    }
}

} // namespace oz::com::service::tls
