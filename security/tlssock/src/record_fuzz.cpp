// libFuzzer target over the TLS session handler's record reassembly: bytes
// arrive in arbitrary chunks; the channel must get exactly one whole record
// per call, in order. Once the peer's close_notify ends the session every
// byte read behind it must come back as unread, none lost, none twice; once
// the session fails, none may.
//
// Input: byte 0 sets the size of the chunks the stream hands out, byte 1
// after how many records (its low 7 bits; 0: never) the channel reports the
// end of the session, by the peer's close_notify or (its high bit) as a
// failure; the rest is the wire.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "buffer.h"
#include "session_handlers.h"

namespace {

using nx::tls_manager::State;

class Chunked_stream final : public qzg::tls::IOStream {
public:
    Chunked_stream(const std::uint8_t* data, std::size_t size, std::size_t chunk)
        : m_data(data), m_size(size), m_chunk(chunk)
    {
    }
    std::int32_t receive(std::uint8_t* buffer, std::uint32_t length) override
    {
        const std::size_t count = std::min({m_chunk, static_cast<std::size_t>(length), m_size - m_offset});
        std::copy(m_data + m_offset, m_data + m_offset + count, buffer);
        m_offset += count;
        return static_cast<std::int32_t>(count);
    }
    std::int32_t send(const std::uint8_t*, std::uint32_t length) override { return static_cast<std::int32_t>(length); }
    void close() override {}
    bool isOpen() const override { return true; }
    bool isClosed() const override { return false; }
    std::size_t delivered() const { return m_offset; }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_chunk;
    std::size_t m_offset = 0;
};

class Recording_channel final : public nx::tls_manager::Channel {
public:
    Recording_channel(std::size_t close_after, bool failing) : m_close_after(close_after), m_failing(failing) {}
    void register_callbacks(nx::tls_manager::Callbacks& callbacks) override { m_callbacks = &callbacks; }
    void change_state(State) override {}
    void receive(const std::uint8_t* data, std::size_t length) override
    {
        const std::size_t body = (std::size_t(data[3]) << 8) | data[4];
        if (length < 5 || length != 5 + body || body > nx::tls::Tls_session_handler::max_record_body ||
            data[0] < 20 || data[0] > 24) {
            std::abort(); // not one whole, well-formed record
        }
        fed.insert(fed.end(), data, data + length);
        if (++m_records == m_close_after) {
            if (!m_failing) {
                m_callbacks->state_change(State::tls_shutdown);
            }
            m_callbacks->state_change(State::closed);
        }
    }
    void send(const std::uint8_t*, std::size_t) override {}
    void destruct() override {}
    std::size_t get_local_identity(char*, std::size_t) override { return 0; }
    std::size_t get_remote_identity(char*, std::size_t) override { return 0; }

    std::vector<std::uint8_t> fed;

private:
    nx::tls_manager::Callbacks* m_callbacks = nullptr;
    std::size_t m_close_after;
    bool m_failing;
    std::size_t m_records = 0;
};

struct Quiet_observer final : nx::tls::Session_status_observer {
    void session_status_changed(qzg::tls::TLSSessionStatus) override {}
    void drop_status_changed(qzg::tls::TLSDropStatus) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) {
        return 0;
    }
    const std::size_t chunk = 1 + data[0] * 3;
    const std::size_t close_after = data[1] & 0x7F;
    const bool failing = (data[1] & 0x80) != 0;
    const std::uint8_t* wire = data + 2;
    const std::size_t wire_size = size - 2;

    auto stream = std::make_shared<Chunked_stream>(wire, wire_size, chunk);
    Recording_channel channel(close_after, failing);
    nx::tls::Data_buffer read_buffer;
    nx::tls::Data_buffer write_buffer;
    Quiet_observer observer;
    nx::tls::Tls_session_handler handler(stream, read_buffer, write_buffer,
                                         nx::tls::Owned_channel(&channel, [](nx::tls_manager::Channel*) {}), observer);
    channel.register_callbacks(handler);
    handler.state_change(State::tls_active); // as at the handshake's end
    qzg::tls::TLSReturnCodes code = qzg::tls::TLSRC_SUCCESS;
    while (code == qzg::tls::TLSRC_SUCCESS && handler.state() != State::closed) {
        code = handler.receive();
    }
    const std::vector<std::uint8_t> unread = handler.take_unread();
    const std::size_t delivered = stream->delivered();
    // What the channel got is the wire's beginning, in order.
    if (channel.fed.size() > delivered || !std::equal(channel.fed.begin(), channel.fed.end(), wire)) {
        std::abort();
    }
    if (code == qzg::tls::TLSRC_CHANNEL_ERROR) {
        // A failed session or a malformed record: nothing behind it is handed on.
        if (!unread.empty()) {
            std::abort();
        }
    } else if (handler.state() == State::closed) {
        // Everything read: fed whole, or handed back unread.
        if (channel.fed.size() + unread.size() != delivered ||
            !std::equal(unread.begin(), unread.end(), wire + channel.fed.size())) {
            std::abort();
        }
    } else if (!unread.empty() || delivered - channel.fed.size() >= 5 + nx::tls::Tls_session_handler::max_record_body) {
        std::abort(); // an open session keeps at most one unfinished record
    }
    return 0;
}
