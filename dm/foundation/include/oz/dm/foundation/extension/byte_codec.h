#pragma once

// The big-endian byte writer and reader with which extension objects turn
// service results into UDS bytes and UDS option records into service
// arguments. Header-only: every plug-in carries its own build.

#include <concepts>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace oz::dm::foundation::extension {

template <typename T>
concept Codec_integer = std::same_as<T, std::uint8_t> || std::same_as<T, std::uint16_t> ||
    std::same_as<T, std::uint32_t> || std::same_as<T, std::uint64_t> || std::same_as<T, std::int8_t> ||
    std::same_as<T, std::int16_t> || std::same_as<T, std::int32_t> || std::same_as<T, std::int64_t>;

// Appends to a vector it does not own, most significant byte first.
class Serialize {
public:
    explicit Serialize(std::vector<std::uint8_t>& out) : out(out) {}

    template <Codec_integer T>
    void write_value(const T& value)
    {
        const auto bits = static_cast<std::make_unsigned_t<T>>(value);
        for (std::size_t i = sizeof(T); i-- > 0;) {
            out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
        }
    }

private:
    std::vector<std::uint8_t>& out;
};

// Reads request bytes it owns, most significant byte first. The
// meta-information is only referred to and must outlive the reader.
class Deserialize {
public:
    using Meta_info = std::map<std::string, std::string>;

    Deserialize(std::vector<std::uint8_t> data, const Meta_info& meta_info)
        : data(std::move(data)), meta_info(meta_info)
    {}

    // std::out_of_range when fewer than sizeof(T) bytes are left; then
    // neither `value` nor the position changes.
    template <Codec_integer T>
    void deserialize(T& value)
    {
        if (remaining() < sizeof(T)) {
            throw std::out_of_range("Deserialize: request too short");
        }
        std::make_unsigned_t<T> bits = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            bits = static_cast<std::make_unsigned_t<T>>(bits << 8 | data[position + i]);
        }
        value = static_cast<T>(bits);
        position += static_cast<std::uint32_t>(sizeof(T));
    }

    std::size_t remaining() const { return data.size() - position; }
    const Meta_info& get_meta_info() const { return meta_info; }

private:
    std::vector<std::uint8_t> data;
    const Meta_info& meta_info;
    std::uint32_t position = 0;
};

} // namespace oz::dm::foundation::extension
