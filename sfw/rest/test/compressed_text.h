#ifndef SFW_REST_TEST_COMPRESSED_TEXT_H
#define SFW_REST_TEST_COMPRESSED_TEXT_H

// A text in a request's content coding: gzip (STREAM_GZIP) or deflate's
// zlib stream (STREAM_ZLIB).

#include <Poco/DeflatingStream.h>

#include <sstream>
#include <string>

namespace sfw_rest_test {

inline std::string compressed(const std::string& text, Poco::DeflatingStreamBuf::StreamType type)
{
    std::ostringstream out;
    Poco::DeflatingOutputStream deflating(out, type);
    deflating << text;
    deflating.close();
    return out.str();
}

}  // namespace sfw_rest_test

#endif
