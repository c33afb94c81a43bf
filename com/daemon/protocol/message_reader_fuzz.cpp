// Feeds arbitrary bytes to the message reader, both as datagrams and as a
// stream. The first byte picks the framing; for datagrams the next bytes
// give the datagram sizes. Every delivered message must lie inside the
// bytes it was read from and carry what its header announces.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "oz/com/bridge/someip/protocol/message_reader.h"
#include "test_support.h"

namespace {

using namespace oz::com::bridge::someip::protocol;

void check(const Message_rx& message)
{
    const auto& payload = message.payload.payload;
    if (message.header.length() - length_without_payload != payload.size() || payload.size() > max_payload_size) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) {
        return 0;
    }
    test::Incident_log log;
    const bool datagrams = (data[0] & 1U) != 0;
    Message_reader reader(datagrams ? Message_reader::Framing::datagram : Message_reader::Framing::stream, check);
    ++data;
    --size;
    if (!datagrams) {
        test::feed_stream(reader, test::Bytes(data, data + size), log);
        return 0;
    }
    auto ask = Message_reader::first_request();
    while (size > 0) {
        const std::size_t cut = std::min<std::size_t>(size - 1, data[0]);
        ask = test::feed_datagram(reader, ask, test::Bytes(data + 1, data + 1 + cut), log);
        if (ask.size == 0 || ask.action >= Message_reader::Control::stop) {
            std::abort();
        }
        data += 1 + cut;
        size -= 1 + cut;
    }
    return 0;
}
