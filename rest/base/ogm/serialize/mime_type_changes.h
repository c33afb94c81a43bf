#pragma once

// How many times any serializer's list of media types changed in this
// process. The registry's joined list of supported types is kept until
// this count moves, as a serializer already registered may take or drop a
// type without the registry's knowing.

#include <atomic>
#include <cstdint>

namespace ara::rest::serialize::impl {

// A plain object of the library, not a function's static: a server reads it
// with every request that names no type.
extern constinit std::atomic<std::uint64_t> g_mime_type_changes;

inline std::atomic<std::uint64_t>& mime_type_changes()
{
    return g_mime_type_changes;
}

} // namespace ara::rest::serialize::impl
