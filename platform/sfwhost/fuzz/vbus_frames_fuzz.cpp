// The host's reader of the vehicle-bus stream: the first input byte sets the
// size of the pieces the rest arrives in. Whatever comes, every message
// handed on is 12 bytes to 1 MiB, the messages framed again are exactly the
// front of the stream, and what is left is either held (too short for the
// frame it starts) or began with a length out of bounds that ended the
// stream.

#include "frame_reader.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

uint32_t length_at(const uint8_t* at)
{
    return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
           (static_cast<uint32_t>(at[2]) << 16) | (static_cast<uint32_t>(at[3]) << 24);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const size_t piece = 1 + data[0] % 64;
    const uint8_t* stream = data + 1;
    const size_t length = size - 1;

    sfwhost::Frame_reader reader;
    std::vector<uint8_t> reframed;
    const auto take = [&](const uint8_t* message, uint32_t bytes) {
        if (bytes < sfwhost::Frame_reader::min_message || bytes > sfwhost::Frame_reader::max_message) {
            std::abort();
        }
        for (int i = 0; i < 4; ++i) {
            reframed.push_back(static_cast<uint8_t>(bytes >> (8 * i)));
        }
        reframed.insert(reframed.end(), message, message + bytes);
    };
    bool intact = true;
    for (size_t at = 0; at < length && intact; at += piece) {
        intact = reader.feed(stream + at, at + piece <= length ? piece : length - at, take);
    }
    if (reframed.size() > length || !std::equal(reframed.begin(), reframed.end(), stream)) {
        std::abort();
    }
    const size_t rest = length - reframed.size();
    const uint8_t* next = stream + reframed.size();
    if (intact) {
        // Held: shorter than a length, or than the frame its length names.
        if (reader.pending() != rest || (rest >= 4 && rest - 4 >= length_at(next))) {
            std::abort();
        }
    } else {
        const uint32_t bad = rest >= 4 ? length_at(next) : 0;
        if (rest < 4 || (bad >= sfwhost::Frame_reader::min_message && bad <= sfwhost::Frame_reader::max_message) ||
            reader.feed(stream, 0, take)) {
            std::abort();
        }
    }
    return 0;
}
