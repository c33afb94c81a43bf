#include "oz/dm/foundation/serialize/serialized_data.h"

#include <limits>
#include <stdexcept>

#include "oz/dm/foundation/logging.h"

namespace oz::dm::foundation::serialize {

namespace {

constexpr std::size_t max_count = std::numeric_limits<std::uint16_t>::max();

template <typename T>
void append(std::vector<std::uint8_t>& data, T value)
{
    for (std::size_t shift = sizeof(T); shift-- > 0;) {
        data.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * shift)));
    }
}

template <typename T>
T extract(const std::vector<std::uint8_t>& data, std::size_t position)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        value = (value << 8) | data[position + i];
    }
    return static_cast<T>(value);
}

std::size_t remaining(const Serialized_data& record)
{
    return record.read_position <= record.data.size() ? record.data.size() - record.read_position : 0;
}

template <typename T>
void read_scalar(Serialized_data& record, T& value, const char* message)
{
    if (remaining(record) < sizeof(T)) {
        throw std::out_of_range(message);
    }
    value = extract<T>(record.data, record.read_position);
    record.read_position += sizeof(T);
}

} // namespace

// A member named like the public writers, so that its log line names
// "serialize" as the logging function.
template <typename Container>
void Serialized_data::serialize(const Container& value, const char* message)
{
    if (value.size() > max_count) {
        append(data, std::uint16_t{0});
        error = true;
        OZ_DM_LOG_ERROR("Serialized_data::serialize data size exceeds 2 bytes");
        throw std::out_of_range(message);
    }
    append(data, static_cast<std::uint16_t>(value.size()));
    for (const auto element : value) {
        append(data, element);
    }
}

template <typename Container>
static void read_container(Serialized_data& record, Container& value, const char* missing, const char* too_small)
{
    using Element = typename Container::value_type;
    if (remaining(record) < 2) {
        throw std::out_of_range(missing);
    }
    const auto count = extract<std::uint16_t>(record.data, record.read_position);
    record.read_position += 2;
    if (remaining(record) < std::size_t{count} * sizeof(Element)) {
        throw std::out_of_range(too_small);
    }
    for (std::size_t i = 0; i < count; ++i) {
        value.push_back(extract<Element>(record.data, record.read_position));
        record.read_position += sizeof(Element);
    }
}

template <typename T>
static void read_custom(Serialized_data& record, Custom_vector<T>& value, const char* message)
{
    // Checked as a division so that a huge count cannot wrap the product.
    if (value.count > remaining(record) / sizeof(T)) {
        throw std::out_of_range(message);
    }
    for (std::size_t i = 0; i < value.count; ++i) {
        value.data.push_back(extract<T>(record.data, record.read_position));
        record.read_position += sizeof(T);
    }
}

void Serialized_data::serialize(bool value) { data.push_back(value ? 1 : 0); }
void Serialized_data::serialize(std::uint8_t value) { append(data, value); }
void Serialized_data::serialize(std::int8_t value) { append(data, static_cast<std::uint8_t>(value)); }
void Serialized_data::serialize(std::uint16_t value) { append(data, value); }
void Serialized_data::serialize(std::uint32_t value) { append(data, value); }

void Serialized_data::serialize(const std::vector<std::uint8_t>& value)
{
    serialize(value, "out_of_range exception serialize vector<uint8_t>");
}
void Serialized_data::serialize(const std::vector<std::uint16_t>& value)
{
    serialize(value, "out_of_range exception serialize vector<uint16_t>");
}
void Serialized_data::serialize(const std::vector<std::uint32_t>& value)
{
    serialize(value, "out_of_range exception serialize vector<uint32_t>");
}
void Serialized_data::serialize(const std::list<std::uint32_t>& value)
{
    serialize(value, "out_of_range exception serialize list<uint32_t>");
}

void Serialized_data::serialize(const Custom_vector<std::uint8_t>& value)
{
    for (const auto element : value.data) {
        append(data, element);
    }
}
void Serialized_data::serialize(const Custom_vector<std::uint16_t>& value)
{
    for (const auto element : value.data) {
        append(data, element);
    }
}
void Serialized_data::serialize(const Custom_vector<std::uint32_t>& value)
{
    for (const auto element : value.data) {
        append(data, element);
    }
}

void Serialized_data::deserialize(bool& value)
{
    std::uint8_t byte = 0;
    read_scalar(*this, byte, "out_of_range exception deserialize bool");
    value = byte != 0;
}
void Serialized_data::deserialize(std::uint8_t& value)
{
    read_scalar(*this, value, "out_of_range exception deserialize uint8_t");
}
void Serialized_data::deserialize(std::int8_t& value)
{
    std::uint8_t byte = 0;
    read_scalar(*this, byte, "out_of_range exception deserialize int8_t");
    value = static_cast<std::int8_t>(byte);
}
void Serialized_data::deserialize(std::uint16_t& value)
{
    read_scalar(*this, value, "out_of_range exception deserialize uint16_t");
}
void Serialized_data::deserialize(std::uint32_t& value)
{
    read_scalar(*this, value, "out_of_range exception deserialize uint32_t");
}

void Serialized_data::deserialize(std::vector<std::uint8_t>& value)
{
    read_container(*this, value, "out_of_range exception deserialize size not existing std::vector<uint8_t>",
                   "out_of_range exception deserialize size too small std::vector<uint8_t>");
}
void Serialized_data::deserialize(std::vector<std::uint16_t>& value)
{
    read_container(*this, value, "out_of_range exception deserialize size not existing std::vector<uint16_t>",
                   "out_of_range exception deserialize size too small std::vector<uint16_t>");
}
void Serialized_data::deserialize(std::vector<std::uint32_t>& value)
{
    read_container(*this, value, "out_of_range exception deserialize size not existing std::vector<uint32_t>",
                   "out_of_range exception deserialize size too small std::vector<uint32_t>");
}
void Serialized_data::deserialize(std::list<std::uint32_t>& value)
{
    read_container(*this, value, "out_of_range exception deserialize size not existing std::list<uint32_t>",
                   "out_of_range exception deserialize size too small std::list<uint32_t>");
}

void Serialized_data::deserialize(Custom_vector<std::uint8_t>& value)
{
    read_custom(*this, value, "out_of_range exception deserialize custom std::vector<uint8_t>");
}
void Serialized_data::deserialize(Custom_vector<std::uint16_t>& value)
{
    read_custom(*this, value, "out_of_range exception deserialize custom std::vector<uint16_t>");
}
void Serialized_data::deserialize(Custom_vector<std::uint32_t>& value)
{
    read_custom(*this, value, "out_of_range exception deserialize custom std::vector<uint32_t>");
}

} // namespace oz::dm::foundation::serialize
