/*
 * Converts between bytes and lower-case hex text and captures what an entity serializes, so that
 * tests can compare wire data as strings.
 */
#ifndef SFW_ARRAYPROTO_TEST_STREAM_BYTES_H
#define SFW_ARRAYPROTO_TEST_STREAM_BYTES_H

#include "sfw/arrayproto/ByteStream.h"
#include "sfw/arrayproto/IZrbEntity.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace zrb_test {

inline std::string hex(const uint8_t* data, size_t size)
{
    std::string text;
    // Two digits and the terminating zero that snprintf adds.
    char digits[3];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(digits, sizeof digits, "%02x", data[i]);
        text += digits;
    }
    return text;
}

inline std::string hex(const std::vector<uint8_t>& bytes)
{
    return hex(bytes.data(), bytes.size());
}

inline std::vector<uint8_t> unhex(const std::string& text)
{
    std::vector<uint8_t> bytes;
    // A trailing single digit is dropped, so "abc" gives the one byte 0xab.
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// What an entity writes into a zeroed buffer of the length it reports.
inline std::string written(Wexa::Zrb::IZrbEntity& entity, uint8_t* code = nullptr)
{
    std::vector<uint8_t> buffer(entity.getBufferLength(), 0);
    Wexa::Zrb::Tools::cByteStream stream(buffer.data(), static_cast<uint32_t>(buffer.size()));
    const uint8_t result = entity.serializeToStream(stream);
    if (code != nullptr) {
        *code = result;
    }
    // Converts only up to the cursor, so an entity that writes less than it reported yields a
    // shorter text.
    return hex(buffer.data(), stream.getPosition());
}

}  // namespace zrb_test

#endif
