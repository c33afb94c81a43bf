/*
 * Each function builds one standard exception and throws it, so control does not come back to the
 * caller, and code placed after such a call can rely on the condition it checked. The types belong
 * to two families: std::overflow_error derives from std::runtime_error, while
 * std::invalid_argument and std::out_of_range derive from std::logic_error, so a handler for one
 * family misses the other. Tests compare many of these texts word for word.
 */
#include "oz/com/someip/serialization/errors.h"

#include <stdexcept>
#include <string>

namespace oz::com::someip::serialization::detail {

void throw_invalid_length_field_size() { throw std::invalid_argument("Invalid value for length field size."); }

void throw_length_does_not_fit()
{
    throw std::overflow_error("Calculated record length does not fit into configured length field");
}

void throw_string_without_length_field()
{
    throw std::invalid_argument("Dynamic strings must have a length field. Violation of PRS_SOMEIP_00089!");
}

void throw_vector_without_length_field()
{
    throw std::invalid_argument("Vectors must have a length field that deserializer can also deserialize it. "
                                "Violation of PRS_SOMEIP_00376 & PRS_SOMEIP_00107!");
}

// The sizes end the text in the order array, string, struct: 4, 4 and 2 give "(4,4,2)".
void throw_unequal_tlv_length_fields(std::uint64_t array_size, std::uint64_t string_size, std::uint64_t struct_size)
{
    throw std::runtime_error("Violation of COM.PRS_SOMEIP_00215: All length fields must have same size and not be 0 "
                             "when wire type 4 is used (" +
                             std::to_string(array_size) + "," + std::to_string(string_size) + "," +
                             std::to_string(struct_size) + ")");
}

void throw_size_overflow() { throw std::overflow_error("Deserialization detected std::size_t overflow."); }

// Position 4 plus length 7 in a buffer of 10 bytes would end at 11.
void throw_invalid_end_position() { throw std::out_of_range("Deserialization calculated invalid end position."); }

void throw_record_length_too_small()
{
    throw std::out_of_range("Violation of [PRS_SOMEIP_00900]: Record length given by sender is too small. This is "
                            "possibly due to a mismatch between the data models of sender and receiver.");
}

void throw_record_length_smaller_than_expected()
{
    throw std::out_of_range("Violation of [PRS_SOMEIP_00900]: Record length provided by sender is smaller than "
                            "expected. This is possibly due to a mismatch between the data models of sender and "
                            "receiver.");
}

void throw_invalid_wire_type() { throw std::runtime_error("Invalid source tag wire type"); }

// A byte length yields a count by what the elements consume; with empty elements, one and a
// thousand both give length 0.
void throw_element_without_bytes()
{
    throw std::runtime_error("Sequence element occupies no bytes on the wire; its count cannot be recovered");
}

} // namespace oz::com::someip::serialization::detail
