#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// Binary keys and values travel in protocol messages as hexadecimal text.
namespace configuration_helper::hex_converter {

class InvalidHexData : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Lower-case, two digits per byte, high nibble first.
std::string to_hex_string(const void* data, unsigned long size);

// Accepts upper- and lower-case digits and nothing else (no white space);
// InvalidHexData for an odd length or a foreign character.
std::vector<std::uint8_t> from_hex_string(const std::string& text);

} // namespace configuration_helper::hex_converter
