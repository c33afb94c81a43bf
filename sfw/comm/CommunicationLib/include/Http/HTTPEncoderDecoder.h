#pragma once

// Content codings of one exchange: whether the request body is to be
// inflated (Content-Encoding gzip or deflate) and whether the response body
// is compressed (Accept-Encoding), with the stream wrappers that do it.
//
// Accept-Encoding is read as a list of codings with quality values: a coding
// with q=0 is never chosen; among gzip and deflate the higher quality wins,
// deflate on a tie. Coding names are compared without regard to case.
// The inflated request body is bounded: reading past the bound throws
// InflatedBodyTooLargeException, which the caller answers with 413.

#include <istream>
#include <memory>
#include <ostream>
#include <string>

#include <Poco/DeflatingStream.h>
#include <Poco/Exception.h>
#include <Poco/InflatingStream.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/SharedPtr.h>

namespace Wexa::Net {

POCO_DECLARE_EXCEPTION(, InflatedBodyTooLargeException, Poco::DataException)

class HTTPEncoderDecoder {
public:
    static constexpr std::streamsize defaultMaxInflatedBytes = 16 * 1024 * 1024;

    HTTPEncoderDecoder(const Poco::Net::HTTPRequest& request, Poco::Net::HTTPResponse& response,
                       std::streamsize maxInflatedBytes = defaultMaxInflatedBytes);
    virtual ~HTTPEncoderDecoder();
    HTTPEncoderDecoder(const HTTPEncoderDecoder&) = delete;
    HTTPEncoderDecoder& operator=(const HTTPEncoderDecoder&) = delete;

    // The stream to read the request body from. Corrupt data throws the
    // compression wrapper's Poco exception; too much InflatedBodyTooLargeException.
    std::istream& getInputStream(std::istream& i);
    std::ostream& getOutputStream(std::ostream& o);
    // Writes the rest of the compressed data; 0 when done or nothing to do,
    // -1 when finishing failed.
    int close();

    bool isRequestGzipEncoded() const { return m_isGzipEncoded; }
    bool isRequestDeflateEncoded() const { return m_isDeflateEncoded; }
    // False for a request coding other than gzip, deflate and identity: its
    // body cannot be read (answer 415).
    bool isRequestEncodingSupported() const { return m_requestEncodingSupported; }
    bool encodesGzip() const { return m_encodeGzip; }
    bool encodesDeflate() const { return m_encodeDeflate; }

private:
    class BoundedInput;

    bool m_isGzipEncoded = false;
    bool m_isDeflateEncoded = false;
    bool m_encodeGzip = false;
    bool m_encodeDeflate = false;
    bool m_requestEncodingSupported = true;
    std::streamsize m_maxInflatedBytes;
    Poco::SharedPtr<Poco::DeflatingOutputStream> m_outStream;
    Poco::SharedPtr<Poco::InflatingInputStream> m_inStream;
    std::unique_ptr<BoundedInput> m_boundedInput;
};

} // namespace Wexa::Net
