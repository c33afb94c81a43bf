#pragma once

#include <cstdint>

// Out-of-line throwers, so that the templates do not pull <stdexcept> and the
// message texts into every translation unit that carries a binding.
namespace oz::com::someip::serialization::detail {

[[noreturn]] void throw_invalid_length_field_size();
[[noreturn]] void throw_length_does_not_fit();
[[noreturn]] void throw_string_without_length_field();
[[noreturn]] void throw_vector_without_length_field();
[[noreturn]] void throw_unequal_tlv_length_fields(std::uint64_t array_size, std::uint64_t string_size,
                                                  std::uint64_t struct_size);
[[noreturn]] void throw_size_overflow();
[[noreturn]] void throw_invalid_end_position();
[[noreturn]] void throw_record_length_too_small();
[[noreturn]] void throw_record_length_smaller_than_expected();
[[noreturn]] void throw_invalid_wire_type();
[[noreturn]] void throw_element_without_bytes();

} // namespace oz::com::someip::serialization::detail
