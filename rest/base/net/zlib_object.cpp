/*
 * Owns a pair of zlib streams, one to deflate and one to inflate, from constructor to destructor.
 */
#include "ara/rest/util/zlib_object.h"

namespace ara::rest::util {

ZlibObject::ZlibObject(int deflate_window_bits, int inflate_window_bits, Zlib::Level level)
{
    if (deflateInit2(&deflate_stream, level, Z_DEFLATED, deflate_window_bits, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw CompressionFailure();
    }
    if (inflateInit2(&inflate_stream, inflate_window_bits) != Z_OK) {
        // The destructor does not run when the constructor throws.
        deflateEnd(&deflate_stream);
        throw CompressionFailure();
    }
}

ZlibObject::~ZlibObject()
{
    deflateEnd(&deflate_stream);
    inflateEnd(&inflate_stream);
}

} // namespace ara::rest::util
