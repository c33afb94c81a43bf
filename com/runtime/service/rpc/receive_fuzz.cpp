// Arbitrary bytes from a peer, delivered the way a stream connection
// delivers them: exactly as many bytes as the connection asks for next,
// until it ends or the input runs out. Must never crash, leak or read out
// of bounds; a bad frame may only end this one connection.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "connection_impl.h"
#include "nx/com/runtime/event_state.h"
#include "oz/com/payload_buffer_manager.h"
#include "oz/com/service/logging/logger.h"
#include "oz/com/service/net/endpoint.h"
#include "fuzz_support.h"

namespace {

using namespace oz::com::service;
using nx::com::runtime::Payload_view;
using nx::com::runtime::Serialized_payload;
using rpc::fuzz::Quiet_logger;
using rpc::fuzz::Sink_stream;

// The handlers are stored in the connection itself, so they capture it by reference: a shared_ptr
// captured here would form a cycle and keep it alive. They run only inside the calls the fuzz loop
// makes while it still holds the connection.
void register_methods(rpc::Connection_impl& connection)
{
    connection.register_method(0, [] {});
    connection.register_method(1, [](const std::string&, const std::string&) {});
    // Sends from inside a running handler, with strings that came straight from the input.
    connection.register_method(
        2,
        [&connection](const std::string& service, const std::string& instance, unsigned short registration,
                      bool success) { connection.invoke(3, service, instance, registration, success); });
    connection.register_method(3, [](unsigned short, unsigned short, unsigned short, Serialized_payload payload) {
        // Touch every byte the view claims, so a view out of bounds shows.
        volatile unsigned sum = 0;
        for (const std::uint8_t* byte = payload.payload.begin; byte != payload.payload.end; ++byte) {
            sum = sum + *byte;
        }
    });
    // Takes a vector whose element count comes from the input, then serializes it again for
    // sending.
    connection.register_method(
        4, [&connection](std::vector<unsigned int> values, unsigned char, nx::com::runtime::Event_state state) {
            connection.invoke(5, values, state);
        });
    connection.register_method(5, [&connection](unsigned short method) {
        // The mask keeps ids within 0 to 15, so the input can replace any handler above, even the
        // one running: 0x0015 & 0x0F is 5.
        connection.register_method(static_cast<std::uint16_t>(method & 0x0F), [](unsigned int, const std::string&) {});
    });
    connection.register_method(6, [&connection] { connection.stop(); });
    connection.register_method(7, [](unsigned char) { throw std::runtime_error("handler failure"); });
    // An empty handler: calling it has to end as a failed frame, not as a crash.
    connection.register_method_impl(8, {});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Shared by all runs in the process; the stream and the connection below are new for each
    // input.
    static const auto logger = std::make_shared<Quiet_logger>();
    static const auto buffers = std::make_shared<oz::com::Payload_buffer_manager>();

    if (size >= rpc::proto::header_size) {
        if (const auto header = rpc::proto::decode_header(data, rpc::proto::header_size)) {
            const auto again = rpc::proto::encode_header(*header);
            // The ten bytes are fully covered by the four fields, so whatever decodes must encode
            // to the same bytes again.
            if (!std::equal(again.begin(), again.end(), data)) {
                std::abort();
            }
        }
    }

    auto stream = std::make_shared<Sink_stream>();
    auto connection =
        std::make_shared<rpc::Connection_impl>(net::Raii_wrapper<net::Connection>(stream), logger, std::uint16_t{16},
                                               buffers, nullptr, std::uint32_t{1} << 20);
    // Installed before `connected` is delivered, so that status is recorded until a callback is
    // set.
    connection->install_temporary_status_handler();
    register_methods(*connection);
    auto handler = rpc::Connection_impl::accepting_receive_handler(connection);
    connection->set_status_callback([](rpc::Connection::Status) {});

    auto answer = handler(net::Result::connected, Payload_view());
    std::size_t position = 0;
    // The accepting side answers a failure with size 0 and still `proceed`, so the size has to end
    // the loop. `position` stays at or below `size`, so the subtraction cannot wrap. A last piece
    // shorter than asked for is not delivered: with 12 bytes and a payload of 4 announced, the
    // loop ends after the header.
    while (answer.size != 0 && answer.action == net::Connection::Control::proceed && answer.size <= size - position) {
        // Each piece is a heap block of its own exact size, so a read past its end is visible to a
        // memory checker instead of landing in the rest of the input.
        const auto piece = std::make_shared<std::vector<std::uint8_t>>(data + position, data + position + answer.size);
        position += answer.size;
        answer = handler(net::Result::data, Payload_view(piece));
    }
    handler(net::Result::closed, Payload_view());
    return 0;
}
