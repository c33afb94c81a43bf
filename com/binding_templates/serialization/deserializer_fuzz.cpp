// libFuzzer target over the payload reader. The first byte picks the type and
// the settings, the rest is the payload. Whatever reads without an exception
// must write again and read back to the same value.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_types.h"

namespace {

using namespace oz::com::someip::serialization;
using Bytes = std::vector<std::uint8_t>;

Serialization_properties settings(std::uint8_t selector)
{
    Serialization_properties properties = test::binding_properties;
    switch (selector % 3) {
    case 1:
        properties.byte_order = oz::com::byte_order::Byte_order::little_endian;
        break;
    case 2:
        properties.array_length_field_size = 2;
        properties.string_length_field_size = 1;
        properties.struct_length_field_size = 0;
        break;
    default:
        break;
    }
    return properties;
}

template <typename T>
void check(const Bytes& payload, const Serialization_properties& properties)
{
    T value{};
    try {
        oz::com::Read_buffer<Bytes> in(payload);
        deserialize_dispatch(in, value, properties);
    } catch (const std::exception&) {
        return; // refused input is fine; crashes and leaks are what we look for
    }

    Bytes again;
    try {
        serialize_dispatch(again, value, properties);
    } catch (const std::overflow_error&) {
        // A member received with a shorter length field than declared may
        // not fit the declared one when written again.
        return;
    }
    oz::com::Read_buffer<Bytes> in(again);
    T decoded{};
    deserialize_dispatch(in, decoded, properties);
    if (!(decoded == value) || in.position() != again.size()) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    const std::uint8_t selector = data[0];
    const Bytes payload(data + 1, data + size);
    const Serialization_properties properties = settings(selector >> 4U);
    switch (selector % 6) {
    case 0:
        check<test::Composite>(payload, properties);
        break;
    case 1:
        check<test::Tagged_record>(payload, properties);
        break;
    case 2:
        check<test::Conversation_status>(payload, properties);
        break;
    case 3:
        check<std::vector<std::string>>(payload, properties);
        break;
    case 4:
        check<std::map<std::string, test::Kvs_statistics_record>>(payload, properties);
        break;
    default:
        check<std::vector<test::Conversation_identifier>>(payload, properties);
        break;
    }
    return 0;
}
