// libFuzzer target over permessage-deflate. The first byte picks the
// windows and context takeover of both ends; the rest is split at a second
// byte into a message and a raw payload. Checks: a message compressed by one
// end inflates at the other to the same text, message after message; an
// arbitrary payload inflates within the message limit or is refused with
// 1007 or 1009, never more.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ara/rest/net/permessage_deflate.h"

using ara::rest::net::PerMessageDeflate;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) {
        return 0;
    }
    const int own_bits = 9 + (data[0] & 0x7) % 7;
    const int peer_bits = 9 + ((data[0] >> 3) & 0x7) % 7;
    const bool own_takeover = (data[0] & 0x40) != 0;
    const bool peer_takeover = (data[0] & 0x80) != 0;
    const std::size_t limit = 1 << 16;
    const std::string rest(reinterpret_cast<const char*>(data + 2), size - 2);
    const std::size_t split = rest.empty() ? 0 : data[1] % (rest.size() + 1);
    const std::string message = rest.substr(0, split);
    const std::string payload = rest.substr(split);

    PerMessageDeflate sender({own_bits, own_takeover}, {peer_bits, peer_takeover}, limit);
    PerMessageDeflate receiver({peer_bits, peer_takeover}, {own_bits, own_takeover}, limit);
    for (int round = 0; round < 3; ++round) {
        std::string compressed;
        if (!sender.Compress(message, compressed)) {
            std::abort();
        }
        std::string inflated;
        const std::uint16_t status = receiver.Decompress(compressed, inflated);
        if (message.size() > limit) {
            if (status != 1009) {
                std::abort();
            }
            break;
        }
        if (status != 0 || inflated != message) {
            std::abort();
        }
    }

    PerMessageDeflate hostile({15, true}, {15, true}, limit);
    std::string inflated;
    const std::uint16_t status = hostile.Decompress(payload, inflated);
    if ((status != 0 && status != 1007 && status != 1009) || inflated.size() > limit) {
        std::abort();
    }
    return 0;
}
