#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "nx/com/interface.h"
#include "nx/com/runtime/payload.h"
#include "oz/com/identity.h"
#include "oz/com/service/net/endpoint.h"
#include "oz/com/service/net/raii_wrapper.h"
#include "oz/com/service/net/result.h"

namespace oz::com::service::net {

// The most a connection keeps for a peer that does not take what is sent to
// it: the bytes (each piece counting 512 more for what it costs beside them)
// and the pieces (a payload is one or two) queued or being written. A payload that would pass either bound drops the peer; one
// payload is always taken while nothing waits, so the byte bound holds one
// payload larger than itself.
struct Send_limits {
    std::size_t bytes;
    std::size_t pieces;
};
// Two payloads of the largest size the framed RPC takes, and far more
// small ones than a peer that reads at all leaves waiting.
inline constexpr Send_limits default_send_limits{32u * 1024u * 1024u, 65536u};

// One peer connection. All operations run on the I/O thread, except
// transmit_from_any_thread and transmit_pieces_from_any_thread.
class Connection : public nx::com::Interface {
public:
    // The receive handler's answer: how many bytes to deliver next, and
    // whether to go on.
    struct Control {
        enum Action : std::uint8_t {
            proceed = 0,
            finish = 1,
            stop = 2,
            abort = 3,
        };

        std::uint64_t size{0};
        std::uint8_t action{proceed};
        // The delivery posted no work to the I/O thread, so bytes already
        // read may follow on this turn; otherwise they are handed out on a
        // turn of their own, after what the delivery posted.
        bool posted_nothing{false};
        // The bytes asked for continue a message whose start was delivered
        // already: a TCP peer whose message is not whole a while after its
        // first byte is dropped (a peer that stops or trickles within a
        // frame is not kept for ever).
        bool continues_message{false};
    };

    // Called with connected first, then with data carrying exactly the bytes
    // asked for, and a last time with closed, error or connect_failed. The
    // view is empty for every code but data.
    using Receive_handler = std::function<Control(Result::Code, nx::com::runtime::Payload_view&&)>;

    virtual const Endpoint& remote_endpoint() const = 0;
    virtual const Endpoint& local_endpoint() const = 0;
    virtual oz::com::Identity remote_identity() const = 0;
    // True once the peer can send nothing more (it closed or reset its end,
    // or the connection has ended), also before a read has noticed it.
    // Asks the socket without waiting.
    virtual bool peer_has_hung_up() const { return false; }
    // Queues one payload; payloads leave in call order.
    virtual void transmit(const nx::com::runtime::Payload_view& payload) = 0;
    // Any thread: like transmit, and written at once when nothing waits to
    // leave before it, or, while another thread writes, by that thread right
    // after what it writes: the caller never waits for another's write.
    // False when this connection sends from the I/O thread only (or is not
    // connected yet): the caller then hands the payload to that thread.
    virtual bool transmit_from_any_thread(const nx::com::runtime::Payload_view& /*payload*/) { return false; }
    // Queues the pieces as one payload: they leave in order, back to back,
    // with nothing of another transmission between them.
    virtual void transmit_pieces(std::span<const nx::com::runtime::Payload_view> pieces)
    {
        for (const auto& piece : pieces) {
            transmit(piece);
        }
    }
    // transmit_from_any_thread for the pieces of one payload.
    virtual bool transmit_pieces_from_any_thread(std::span<const nx::com::runtime::Payload_view> /*pieces*/)
    {
        return false;
    }
    // Replaces default_send_limits for this connection.
    virtual void limit_sending(Send_limits /*limits*/) {}
    // Ends the connection now; the handler's last call carries closed.
    virtual void close() = 0;
    // Detaches the handler: it is never called again, transmissions are dropped.
    virtual void stop() = 0;
};

using Receive_handler = Connection::Receive_handler;

// Entry points through which a socket, an I/O completion or a wrapping
// connection drives a connection.
class Connection_base : public Connection {
public:
    virtual void set_receive_handler(Receive_handler handler) = 0;
    // connected starts the exchange; any other code ends the connection.
    virtual void handle_status(Result::Code code) = 0;
    virtual void handle_receive(std::shared_ptr<std::vector<std::uint8_t>> buffer) = 0;
};

// Stands for a connection refused when it was created: no endpoints, empty
// identity, and every operation does nothing.
class Connection_impl_invalid final : public Connection {
public:
    const Endpoint& remote_endpoint() const override { return m_endpoint; }
    const Endpoint& local_endpoint() const override { return m_endpoint; }
    oz::com::Identity remote_identity() const override { return {}; }
    void transmit(const nx::com::runtime::Payload_view&) override {}
    void close() override {}
    void stop() override {}

private:
    Endpoint m_endpoint;
};

} // namespace oz::com::service::net
