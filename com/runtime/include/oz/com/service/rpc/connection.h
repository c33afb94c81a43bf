#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>

#include "nx/com/interface.h"
#include "nx/com/runtime/payload.h"
#include "oz/com/identity.h"
#include "oz/com/service/rpc/deserializer.h"
#include "oz/com/service/rpc/detail/make_handler.h"
#include "oz/com/service/rpc/wire.h"

namespace oz::com::service::net {
class Endpoint;
}

namespace oz::com::service::rpc {

// One framed RPC connection serving one interface id. Symmetric and one-way:
// each side registers handlers for the method ids it accepts and invokes the
// ones the other side accepts; an answer is just another invocation.
class Connection : public nx::com::Interface {
public:
    enum class Status : std::uint8_t {
        connection_established = 0,
        connection_error = 1, // reserved for owners
        connection_closed = 2,
        connection_declined = 3, // reserved for owners
        communication_syntax_error = 4,
    };

    using Status_callback = std::function<void(Status)>;
    using Method_handler = detail::Method_handler;

    // Connecting side: starts opening the stream connection; true when one
    // was obtained. The outcome arrives later as a status.
    virtual bool connect_to(const net::Endpoint& remote) = 0;
    // Connecting side, before connect_to: the peer's first frame must be
    // whole within `limit` of connect_to, or the connection ends with the
    // status connection_error. For a protocol whose server answers at once;
    // a connection without an event loop has no such limit.
    virtual void expect_first_frame_within(std::chrono::milliseconds /*limit*/) {}
    // Replaces the callback; a status recorded before it is delivered at once.
    virtual void set_status_callback(Status_callback callback) = 0;
    // All zero without a stream connection.
    virtual oz::com::Identity remote_identity() const = 0;
    // True once the peer can send nothing more, also before the connection
    // has noticed and reported it (net::Connection::peer_has_hung_up).
    virtual bool peer_has_hung_up() const { return false; }
    // Accepting side: what the connection holds that must not be cut (a
    // registration, a find, a subscription, a call waiting for its reply),
    // counted by its owner. While it holds anything, its place is never
    // handed to another user's newcomer. Any thread; let_go never takes
    // the count below zero.
    virtual void hold(std::size_t /*count*/ = 1) {}
    virtual void let_go(std::size_t /*count*/ = 1) {}
    // No more data or statuses are delivered; later sends are dropped.
    virtual void stop() = 0;
    // The last registration for a method id wins.
    virtual void register_method_impl(std::uint16_t method_id, Method_handler handler) = 0;
    // Sends one frame. May be called from any thread: a call from outside the
    // I/O thread is carried there, so frames never interleave on the wire.
    virtual void invoke_impl(std::uint16_t method_id, Payload_bytes payload) = 0;
    // Sends one frame whose payload `write` appends to the buffer it is
    // given (about `size_hint` bytes). The same ordering as invoke_impl; a
    // connection may let it write straight behind the frame header, into the
    // buffer the frame leaves in, instead of copying a finished payload.
    virtual void invoke_written(std::uint16_t method_id, std::size_t size_hint,
                                const std::function<void(Payload_bytes&)>& write)
    {
        Payload_bytes payload;
        payload.reserve(size_hint);
        write(payload);
        invoke_impl(method_id, std::move(payload));
    }
    // Sends one frame whose payload is what `write` appends (about
    // `size_hint` bytes) followed by the bytes of `tail`. The same ordering
    // as invoke_impl; a connection may send a large tail from the buffer it
    // is in, behind the rest of the frame, instead of copying it.
    virtual void invoke_written(std::uint16_t method_id, std::size_t size_hint,
                                const std::function<void(Payload_bytes&)>& write,
                                const nx::com::runtime::Payload_view& tail)
    {
        invoke_written(method_id, size_hint + tail.size(), [&write, &tail](Payload_bytes& out) {
            write(out);
            out.insert(out.end(), tail.begin, tail.end);
        });
    }

    // Registers a typed callable; its parameters are read from the payload
    // in order (unsigned char, unsigned short, unsigned int, bool, enums,
    // std::string, std::vector<unsigned int>, Serialized_payload).
    template <typename Callable>
    void register_method(std::uint16_t method_id, Callable&& callable)
    {
        register_method_impl(method_id, detail::make_handler(std::forward<Callable>(callable)));
    }

    // Sends the arguments' wire encodings, in order, as one frame.
    template <typename... Args>
    void invoke(std::uint16_t method_id, const Args&... args)
    {
        Payload_bytes payload;
        (wire::write(payload, args), ...);
        invoke_impl(method_id, std::move(payload));
    }
};

// The text owners log for a status; "INVALID" outside the known values.
const char* to_string(Connection::Status status) noexcept;

} // namespace oz::com::service::rpc
