/*
 * Converts between raw bytes and lower-case hex text through Botan. Decoding failures leave as
 * InvalidHexData, whatever the library threw.
 */
#include "configuration_helper/hex_converter.h"

#include <botan/hex.h>

namespace configuration_helper::hex_converter {

std::string to_hex_string(const void* data, unsigned long size)
{
    // With no bytes, `data` is not looked at, so an empty vector's null pointer may be passed.
    if (size == 0) {
        return {};
    }
    return Botan::hex_encode(static_cast<const std::uint8_t*>(data), size, false);
}

std::vector<std::uint8_t> from_hex_string(const std::string& text)
{
    if (text.size() % 2 != 0) {
        throw InvalidHexData("Invalid data hex string in from_hex_string");
    }
    try {
        // White space is not part of the wire format: refuse it.
        const auto bytes = Botan::hex_decode(text, false);
        return {bytes.begin(), bytes.end()};
    } catch (const std::exception& error) {
        throw InvalidHexData(error.what());
    }
}

} // namespace configuration_helper::hex_converter
