#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "oz/com/read_buffer.h"
#include "oz/com/someip/serialization/errors.h"
#include "oz/com/someip/serialization/length_field.h"
#include "oz/com/someip/serialization/serialization_properties.h"

// Per-kind encoders behind serialize_dispatch and deserialize_dispatch. Each
// Codec<T> offers the same six operations:
//   encoded_size(value, properties)        bytes on the wire, own length field included
//   content_size(value, properties)        the same without the own length field
//   serialize(out, value, properties)      length field (where the kind has one), then content
//   write_content(out, value, properties)  content only; a tag-length-value member supplies the length
//   deserialize(in, value, properties)     reads the own length field, then the content
//   read_content(in, value, properties, length)  content of `length` bytes whose length field was read already
// Being class templates, they are looked up when instantiated, so the kinds
// can refer to each other in any nesting.
namespace oz::com::someip::serialization::detail {

template <typename T>
struct Codec;

using Payload_reader = Read_buffer<std::vector<std::uint8_t>>;

// Room for `count` more bytes, keeping the vector's geometric growth.
inline void reserve_more(std::vector<std::uint8_t>& out, std::size_t count)
{
    const std::size_t needed = out.size() + count;
    if (needed > out.capacity()) {
        const std::size_t doubled = out.capacity() * 2;
        out.reserve(needed > doubled ? needed : doubled);
    }
}

// Closes an element that declared `length` bytes from `start` on: reading
// more than declared means the models of sender and receiver differ; bytes
// the receiver does not know are skipped.
inline void finish_length_delimited(Payload_reader& in, std::size_t start, std::size_t length)
{
    if (length == no_length_field) {
        return;
    }
    const std::size_t consumed = in.position() - start;
    if (consumed > length) {
        throw_record_length_too_small();
    }
    in.skip(length - consumed);
}

} // namespace oz::com::someip::serialization::detail
