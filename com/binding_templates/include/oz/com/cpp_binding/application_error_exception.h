#pragma once

#include <cstdint>
#include <exception>
#include <vector>

#include "oz/com/read_buffer.h"
#include "oz/com/someip/serialization/dispatch.h"
#include "oz/com/someip/serialization/serialization_properties.h"

namespace oz::com::cpp_binding {

// A named failure that a service method declares: travels as the reply's
// result code (1 to 63) with the error's values as the reply payload.
class Application_error_exception : public std::exception {
public:
    ~Application_error_exception() override;

    const char* what() const noexcept override = 0;
    virtual std::uint8_t error_code() const noexcept = 0;
    // Appends the error's values to `payload`, leaving what is there.
    virtual void serialize(std::vector<std::uint8_t>& payload) const = 0;
};

// Every generated interface encodes with these settings: big endian, 4-byte
// length fields.
inline constexpr oz::com::someip::serialization::Serialization_properties binding_properties{};

// The values of an error, one after the other, as the reply payload carries them.
template <typename... Values>
void write_error_values(std::vector<std::uint8_t>& payload, const Values&... values)
{
    oz::com::someip::serialization::serialize_arguments(payload, binding_properties, values...);
}

// Reads the values from the start of the payload; bytes after the last are
// ignored. std::out_of_range when the payload is too short.
template <typename... Values>
void read_error_values(const std::vector<std::uint8_t>& payload, Values&... values)
{
    oz::com::Read_buffer<std::vector<std::uint8_t>> in(payload);
    oz::com::someip::serialization::deserialize_arguments(in, binding_properties, values...);
}

// The first of `Errors` whose code equals `code`, built from the payload;
// null when none matches. Only the code decides; a payload too short for the
// chosen error throws.
template <typename... Errors>
std::exception_ptr make_application_error(std::uint8_t code, const std::vector<std::uint8_t>& payload)
{
    std::exception_ptr result;
    (void)((code == Errors::code ? (result = std::make_exception_ptr(Errors(payload)), true) : false) || ...);
    return result;
}

} // namespace oz::com::cpp_binding
