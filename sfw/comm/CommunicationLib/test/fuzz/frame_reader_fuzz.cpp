// The websocket frame reader with arbitrary bytes, fed in arbitrary pieces:
// it never hands out more payload than it was given or a frame beyond its
// bound, and whatever it stops on, an error stays an error. A frame written
// by the encoder and fed back comes out the same.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Websocket/FrameCodec.h"

using Wexa::Net::detail::FrameReader;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    const bool masked = (data[0] & 1) != 0;
    const std::size_t piece = 1 + data[1] % 64;
    constexpr std::size_t maxPayload = 4096;
    FrameReader reader(masked, maxPayload);
    std::size_t given = 0;
    std::size_t taken = 0;
    for (std::size_t offset = 2; offset < size; offset += piece) {
        const std::size_t n = std::min(piece, size - offset);
        reader.append(reinterpret_cast<const char*>(data) + offset, n);
        given += n;
        while (auto frame = reader.next()) {
            if (frame->payload.size() > maxPayload || (frame->flags & 0x70) != 0) {
                std::abort();
            }
            taken += frame->payload.size() + 2;
        }
        if (taken > given) {
            std::abort();
        }
    }
    if (reader.error() != Wexa::Net::detail::FrameError::none && reader.next()) {
        std::abort();
    }

    const std::string payload(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 300));
    const std::string frame = Wexa::Net::detail::encodeFrame(0x82, payload, masked, 0x12345678u ^ data[0]);
    FrameReader back(masked, maxPayload);
    back.append(frame.data(), frame.size());
    const auto decoded = back.next();
    if (!decoded || decoded->payload != payload || decoded->flags != 0x82 || back.buffered() != 0) {
        std::abort();
    }
    return 0;
}
