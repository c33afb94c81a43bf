// The receive path of the protocol core: any byte stream from a tester, in
// pieces of any size the core allows, on two connections at once, with the
// main function and the transmissions running in between; and any datagram.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "test/core_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace oz::dm::doip;
    if (size < 2) {
        return 0;
    }
    test::Core_fixture f;
    f.out.vin = std::array<std::uint8_t, 17>{};
    const std::uint8_t piece_limit = static_cast<std::uint8_t>(data[0] | 1);
    const std::uint8_t flags = data[1];
    f.out.start_result = flags & 0x03;
    data += 2;
    size -= 2;

    std::vector<std::uint8_t> datagram(data, data + std::min<std::size_t>(size, 100));
    f.core.doip_soad_if_rx_indication(0, datagram.data(), static_cast<std::uint32_t>(datagram.size()));

    f.open(0);
    f.open(1);
    std::size_t at = 0;
    std::size_t round = 0;
    while (at < size) {
        const std::uint16_t connection = (flags & 0x80) != 0 ? static_cast<std::uint16_t>(round % 2) : 0;
        std::uint32_t wanted = 0;
        std::uint8_t r = f.core.doip_soad_tp_copy_rx_data(connection, {}, wanted);
        if (r == core::buf_ok && wanted > 0) {
            const auto n = static_cast<std::uint32_t>(std::min<std::size_t>({wanted, piece_limit, size - at}));
            std::vector<std::uint8_t> piece(data + at, data + at + n);
            r = f.core.doip_soad_tp_copy_rx_data(connection, {piece.data(), n}, wanted);
            at += n;
        } else if (r == core::buf_not_ok) {
            // The connection ended (closed by the core): a new one starts.
            f.open(connection);
            ++at;
        }
        if (round % 3 == 0) {
            f.core.doip_main_function();
        }
        // Responses leave, and the PDU router answers the odd request.
        f.pull(0, static_cast<std::uint8_t>(round % 5 == 0));
        f.pull(1);
        if ((flags & 0x40) != 0) {
            f.out.responses[0] = {0x7E, 0x00};
            f.core.doip_tp_transmit(static_cast<std::uint16_t>(round % 17), 2);
        }
        ++round;
    }
    f.core.doip_soad_tp_rx_indication(0, 1);
    f.core.doip_soad_tp_rx_indication(1, 0);
    f.core.doip_activation_line_switch_inactive();
    return 0;
}
