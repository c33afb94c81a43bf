// The offset reader over a byte stream cut at random places: every complete
// 8 bytes come out once, in order, as the value they hold, whatever the cuts.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "offset_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) {
        return 0;
    }
    // The first byte seeds the cuts; the rest is the stream.
    unsigned cut_state = data[0] | 1U;
    const std::uint8_t* stream = data + 1;
    const std::size_t length = size - 1;

    oz::tsyn::common::Offset_reader reader;
    std::vector<std::int64_t> values;
    std::size_t position = 0;
    while (position < length) {
        cut_state = cut_state * 1103515245U + 12345U;
        const std::size_t wanted = reader.missing();
        if (wanted == 0 || wanted > oz::tsyn::common::Offset_reader::size) {
            std::abort();
        }
        std::size_t chunk = 1 + (cut_state >> 16) % wanted;
        chunk = chunk < length - position ? chunk : length - position;
        std::memcpy(reader.write_position(), stream + position, chunk);
        position += chunk;
        if (const auto value = reader.commit(chunk)) {
            values.push_back(value->count());
        }
    }
    if (values.size() != length / 8) {
        std::abort();
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::int64_t expected = 0;
        std::memcpy(&expected, stream + i * 8, 8);
        if (values[i] != expected) {
            std::abort();
        }
    }
    return 0;
}
