#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ara/per/kvs_type.h"

// The binary value record that the daemon backend puts, hex-encoded, into
// the "Data" member of its requests. The daemon stores it as opaque bytes;
// only this library writes and reads it. Integers are in host byte order.
namespace ara::per {

struct KvsHeader {
    std::uint8_t type;
    std::uint8_t reserved0;
    std::uint16_t key_length;
    std::uint16_t item_count;
    std::uint16_t reserved1;
    std::uint32_t body_length;
};
static_assert(sizeof(KvsHeader) == 12, "the record header is 12 bytes on the wire");

KvsHeader initialize_and_set_kvs_header(KvsType::Type type, std::uint16_t key_length, std::uint16_t item_count,
                                        std::uint32_t body_length);

// Appends the record of the value. A key or an item list too long for the
// header's 16-bit fields is refused (ExceptionPhysicalStorageError) rather
// than cut; nothing is appended then.
void write_kvs_record(std::string& out, KvsType& value);

// Reads one record. Lengths are checked against the bytes at hand before
// anything is allocated; a truncated record raises
// ExceptionPhysicalStorageError.
KvsType read_kvs_record(const std::uint8_t* data, std::size_t size);

} // namespace ara::per
