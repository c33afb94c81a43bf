// Request decoding with arbitrary headers and bodies: the codings chosen
// from Content-Encoding and Accept-Encoding, the bounded inflation of the
// body, and If-None-Match. Input: three header values separated by NUL
// bytes, then the body.
//
// Must hold: a response coding is named in Content-Encoding exactly when one
// was chosen, and never one the client gave q=0 alone; the inflated body
// never exceeds the bound (it throws instead); corrupt bodies throw Poco
// exceptions, nothing else; a parsed If-None-Match holds only digits,
// separators and leading blanks; what the chosen coding compresses inflates
// back to the same bytes.

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include <Poco/Exception.h>
#include <Poco/InflatingStream.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>
#include <Poco/String.h>

#include "Http/HTTPCacheHandler.h"
#include "Http/HTTPEncoderDecoder.h"

namespace {

constexpr std::streamsize bound = 64 * 1024;

std::string field(const std::string& input, std::size_t& offset)
{
    const std::size_t end = input.find('\0', offset);
    const std::string value = input.substr(offset, end == std::string::npos ? std::string::npos : end - offset);
    offset = end == std::string::npos ? input.size() : end + 1;
    return value;
}

bool printable(const std::string& value)
{
    for (unsigned char c : value) {
        if (c < 0x20 || c == 0x7F) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::size_t offset = 0;
    const std::string contentEncoding = field(input, offset);
    const std::string acceptEncoding = field(input, offset);
    const std::string ifNoneMatch = field(input, offset);
    const std::string body = input.substr(offset);
    if (!printable(contentEncoding) || !printable(acceptEncoding) || !printable(ifNoneMatch)) {
        return 0;
    }

    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, "/", Poco::Net::HTTPMessage::HTTP_1_1);
    request.set("Content-Encoding", contentEncoding);
    request.set("Accept-Encoding", acceptEncoding);
    request.set("If-None-Match", ifNoneMatch);
    Poco::Net::HTTPResponse response;
    Wexa::Net::HTTPEncoderDecoder coder(request, response, bound);

    const bool chosen = coder.encodesGzip() || coder.encodesDeflate();
    if (chosen != response.has("Content-Encoding") || (coder.encodesGzip() && coder.encodesDeflate())) {
        std::abort();
    }
    const std::string accept = Poco::toLower(Poco::trim(acceptEncoding));
    if (chosen && (accept == "gzip;q=0" || accept == "deflate;q=0")) {
        std::abort();
    }

    std::istringstream in(body);
    try {
        std::string inflated;
        Poco::StreamCopier::copyToString(coder.getInputStream(in), inflated);
        if (static_cast<std::streamsize>(inflated.size()) > bound) {
            std::abort();
        }
        if (!coder.isRequestGzipEncoded() && !coder.isRequestDeflateEncoded() && inflated != body) {
            std::abort();
        }
    } catch (const Poco::Exception&) {
        // Too large or corrupt: the caller answers 413 or 400.
    }

    Poco::UInt32 tag = 0;
    if (Wexa::Net::HTTPCacheHandler::extractIfNoneMatch(request, tag)) {
        for (char c : ifNoneMatch) {
            if (!(c == ' ' || c == ',' || (c >= '0' && c <= '9') || c == '\t')) {
                std::abort();
            }
        }
    }

    if (chosen) {
        std::ostringstream out;
        coder.getOutputStream(out) << body;
        if (coder.close() != 0) {
            std::abort();
        }
        std::istringstream compressed(out.str());
        Poco::InflatingInputStream inflater(compressed, coder.encodesGzip() ? Poco::InflatingStreamBuf::STREAM_GZIP
                                                                            : Poco::InflatingStreamBuf::STREAM_ZLIB);
        std::string back;
        Poco::StreamCopier::copyToString(inflater, back);
        if (back != body) {
            std::abort();
        }
    }
    return 0;
}
