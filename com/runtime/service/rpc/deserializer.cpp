/*
 * Reads strings, integer vectors and serialized payloads from a byte view, moving a position on
 * from the view's begin. Each length or count comes through read_u32, so a cut-off prefix fails
 * like cut-off contents. Payload bytes are not copied: the result points into the same buffer and
 * shares it.
 */
#include "oz/com/service/rpc/deserializer.h"

#include <stdexcept>
#include <utility>

namespace oz::com::service::rpc {

Deserializer::Deserializer(nx::com::runtime::Payload_view view) noexcept
    : m_view(std::move(view)), m_position(m_view.begin)
{}

void Deserializer::throw_read_beyond_end() { throw std::out_of_range("Read beyond the end of the data buffer"); }

std::string Deserializer::read_string()
{
    // The length is checked against what is left before anything is
    // allocated, so a forged length cannot make us reserve gigabytes.
    const std::uint32_t length = read_u32();
    const std::uint8_t* first = take(length);
    return std::string(reinterpret_cast<const char*>(first), length);
}

std::vector<unsigned int> Deserializer::read_u32_vector()
{
    const std::uint32_t count = read_u32();
    // Widened to 64 bits before the multiplication, so a large count cannot wrap round and pass
    // the check.
    if (static_cast<std::uint64_t>(count) * sizeof(unsigned int) > remaining()) {
        throw_read_beyond_end();
    }
    std::vector<unsigned int> values;
    values.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        values.push_back(read_u32());
    }
    return values;
}

nx::com::runtime::Serialized_payload Deserializer::read_serialized_payload()
{
    nx::com::runtime::Serialized_payload result;
    result.serialization_type = read_u32();
    const std::uint32_t length = read_u32();
    const std::uint8_t* first = take(length);
    // An empty payload keeps the default view and so does not hold on to the buffer.
    if (length != 0) {
        result.payload = nx::com::runtime::Payload_view(m_view.buffer, first, first + length);
    }
    return result;
}

} // namespace oz::com::service::rpc
