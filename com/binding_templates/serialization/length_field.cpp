/*
 * Writes length fields, chooses their size for tagged members and turns a received length into an
 * end position. The checks come before the result is used, and a failed one leaves through a
 * throwing function in detail.
 */
#include "oz/com/someip/serialization/length_field.h"

#include "oz/com/byte_order.h"

namespace oz::com::someip::serialization {

namespace {

template <typename T>
void append(T value, std::vector<std::uint8_t>& out, const Serialization_properties& properties)
{
    byte_order::write_to_container(
        value, [&out](std::uint8_t byte) { out.push_back(byte); }, properties.byte_order, byte_order::host_byte_order);
}

} // namespace

// The range check precedes the first appended byte, so a refused value leaves out unchanged. With
// size 0 the value is not looked at.
void write_length_field(std::uint64_t size, std::uint64_t value, std::vector<std::uint8_t>& out,
                        const Serialization_properties& properties)
{
    switch (size) {
    case 0:
        return;
    case 1:
        if (value > 0xFFU) {
            detail::throw_length_does_not_fit();
        }
        out.push_back(static_cast<std::uint8_t>(value));
        return;
    case 2:
        if (value > 0xFFFFU) {
            detail::throw_length_does_not_fit();
        }
        append(static_cast<std::uint16_t>(value), out, properties);
        return;
    case 4:
        if (value > 0xFFFFFFFFU) {
            detail::throw_length_does_not_fit();
        }
        append(static_cast<std::uint32_t>(value), out, properties);
        return;
    default:
        detail::throw_invalid_length_field_size();
    }
}

std::uint64_t tlv_length_field_size(std::uint8_t wire_type, const Serialization_properties& properties)
{
    switch (wire_type) {
    case 4: {
        // The receiver of an unknown member cannot tell a string from an
        // array or a structure, so all three must agree.
        const auto array_size = properties.array_length_field_size;
        const auto string_size = properties.string_length_field_size;
        const auto struct_size = properties.struct_length_field_size;
        // Two comparisons cover all three sizes, and once they are equal, testing one for 0 is
        // enough.
        if (array_size != string_size || string_size != struct_size || array_size == 0) {
            detail::throw_unequal_tlv_length_fields(array_size, string_size, struct_size);
        }
        return array_size;
    }
    // Types 5 to 7 fix the size themselves, whatever the properties say.
    case 5:
        return 1;
    case 6:
        return 2;
    case 7:
        return 4;
    default:
        return 0;
    }
}

std::size_t calculate_end_position(std::size_t position, std::size_t buffer_size, std::size_t length)
{
    // This must come first: the marker is the largest std::size_t and would otherwise count as a
    // huge length.
    if (length == no_length_field) {
        return buffer_size;
    }
    // Subtracting avoids a sum that wraps. At position 2, the largest length below the marker
    // exceeds the room left by one.
    if (length > no_length_field - position) {
        detail::throw_size_overflow();
    }
    const std::size_t end = position + length;
    if (end > buffer_size) {
        detail::throw_invalid_end_position();
    }
    return end;
}

} // namespace oz::com::someip::serialization
