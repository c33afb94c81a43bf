#pragma once

// The connection's buffer behind one of its streams, for reading and
// writing it in place. Its class has two bases, so a dynamic_cast walks
// them on every call; the parser and every reply ask once per request, so
// the exact type is tested first and dynamic_cast answers only for any
// other buffer.

#include <streambuf>
#include <typeinfo>

#include "ara/rest/net/buffered_connection.h"

namespace ara::rest::impl {

inline net::StreamBuffer* AsStreamBuffer(std::streambuf* buffer)
{
    if (buffer != nullptr && typeid(*buffer) == typeid(net::StreamBuffer)) {
        return static_cast<net::StreamBuffer*>(buffer);
    }
    return dynamic_cast<net::StreamBuffer*>(buffer);
}

} // namespace ara::rest::impl
