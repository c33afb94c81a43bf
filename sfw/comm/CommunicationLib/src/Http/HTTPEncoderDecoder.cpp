/*
 * Chooses and applies the compression of one HTTP exchange. The constructor reads the request's
 * coding headers, records the choice in flags and already announces the response's coding;
 * getInputStream and getOutputStream then wrap the caller's streams or hand them back unchanged.
 * Inflated request data passes through BoundedInput, which counts the bytes and throws beyond the
 * limit. Compressed output is complete only after close(), which the destructor also calls, so the
 * wrapped output stream has to outlive this object or an earlier close().
 */
#include "Http/HTTPEncoderDecoder.h"

#include <streambuf>
#include <vector>

#include <Poco/NumberParser.h>
#include <Poco/String.h>
#include <Poco/StringTokenizer.h>

#include "CommLog.h"

namespace Wexa::Net {

POCO_IMPLEMENT_EXCEPTION(InflatedBodyTooLargeException, Poco::DataException, "Inflated body too large")

namespace {

const char* const HEADER_CONTENT_ENCODING = "Content-Encoding";
const char* const HEADER_CONTENT_ENCODING_DEFLATE = "deflate";
const char* const HEADER_CONTENT_ENCODING_GZIP = "gzip";
const char* const HEADER_ACCEPT_ENCODING = "Accept-Encoding";

struct Coding {
    std::string name; // lower case
    double quality = 1.0;
};

// "gzip;q=0.5, deflate" as codings with their qualities; a malformed
// quality counts as 0, so an unreadable entry never selects a coding.
std::vector<Coding> parseCodings(const std::string& value)
{
    std::vector<Coding> codings;
    // Empty entries are dropped: "gzip,,deflate" gives two codings and a blank header none.
    Poco::StringTokenizer entries(value, ",", Poco::StringTokenizer::TOK_TRIM | Poco::StringTokenizer::TOK_IGNORE_EMPTY);
    for (const std::string& entry : entries) {
        // Empty parts are kept here, so parts[0] exists even for ";q=1", where the name is empty.
        Poco::StringTokenizer parts(entry, ";", Poco::StringTokenizer::TOK_TRIM);
        Coding coding;
        coding.name = Poco::toLower(parts[0]);
        for (std::size_t i = 1; i < parts.count(); ++i) {
            const std::string parameter = Poco::toLower(parts[i]);
            if (parameter.rfind("q=", 0) == 0) {
                double q = 0;
                const std::string number = Poco::trim(parameter.substr(2));
                // "q=1.5" and "q=abc" both end as 0, which refuses the coding.
                if (!Poco::NumberParser::tryParseFloat(number, q) || q < 0 || q > 1) {
                    q = 0;
                }
                coding.quality = q;
            }
        }
        codings.push_back(coding);
    }
    return codings;
}

// An exact name wins over "*" wherever it stands in the list. With "*;q=0.3, gzip;q=0" gzip gets 0
// and deflate 0.3; a name that nothing covers gets 0.
double qualityOf(const std::vector<Coding>& codings, const std::string& name)
{
    double wildcard = -1;
    for (const Coding& coding : codings) {
        if (coding.name == name) {
            return coding.quality;
        }
        if (coding.name == "*") {
            wildcard = coding.quality;
        }
    }
    return wildcard < 0 ? 0 : wildcard;
}

} // namespace

// Hands out the inflated bytes while they stay within the bound.
class HTTPEncoderDecoder::BoundedInput : public std::streambuf {
public:
    BoundedInput(std::istream& source, std::streamsize limit) : m_source(source), m_limit(limit), m_stream(this)
    {
        // The inner stream's errors (corrupt data) reach the reader as
        // the compression wrapper's exception.
        m_source.exceptions(std::ios::badbit);
        // An istream swallows what its buffer throws and merely sets badbit, unless badbit is in
        // its exception mask. Without this line a body over the limit would look to the reader
        // like one that had simply ended.
        m_stream.exceptions(std::ios::badbit);
    }

    std::istream& stream() { return m_stream; }

protected:
    int_type underflow() override
    {
        if (gptr() < egptr()) {
            return traits_type::to_int_type(*gptr());
        }
        // A short read sets eofbit and failbit, which are not in the mask, so the last partial
        // block still gets through by its gcount.
        m_source.read(m_buffer, sizeof m_buffer);
        const std::streamsize n = m_source.gcount();
        if (n <= 0) {
            return traits_type::eof();
        }
        // Counted before the block is handed out, so a block that crosses the limit is withheld
        // whole. With a limit of 10000, the first 8192 bytes pass and a second full block makes
        // 16384 and throws. A body of exactly the limit passes.
        m_total += n;
        if (m_total > m_limit) {
            throw InflatedBodyTooLargeException("request body exceeds " + std::to_string(m_limit) + " bytes");
        }
        setg(m_buffer, m_buffer, m_buffer + n);
        return traits_type::to_int_type(*gptr());
    }

private:
    std::istream& m_source;
    const std::streamsize m_limit;
    std::streamsize m_total = 0;
    char m_buffer[8192];
    std::istream m_stream;
};

HTTPEncoderDecoder::HTTPEncoderDecoder(const Poco::Net::HTTPRequest& request, Poco::Net::HTTPResponse& response,
                                       std::streamsize maxInflatedBytes)
    : m_maxInflatedBytes(maxInflatedBytes)
{
    if (request.has(HEADER_CONTENT_ENCODING)) {
        const std::vector<Coding> codings = parseCodings(request.get(HEADER_CONTENT_ENCODING));
        // One coding at most is undone: "gzip, deflate" marks the request's encoding as
        // unsupported, while an empty field counts as no encoding.
        if (codings.size() == 1 && codings[0].name == HEADER_CONTENT_ENCODING_DEFLATE) {
            m_isDeflateEncoded = true;
        } else if (codings.size() == 1 && (codings[0].name == HEADER_CONTENT_ENCODING_GZIP || codings[0].name == "x-gzip")) {
            m_isGzipEncoded = true;
        } else if (!(codings.size() == 1 && codings[0].name == "identity") && !codings.empty()) {
            m_requestEncodingSupported = false;
        }
    }
    if (request.has(HEADER_ACCEPT_ENCODING)) {
        const std::vector<Coding> codings = parseCodings(request.get(HEADER_ACCEPT_ENCODING));
        const double deflate = qualityOf(codings, HEADER_CONTENT_ENCODING_DEFLATE);
        const double gzip = qualityOf(codings, HEADER_CONTENT_ENCODING_GZIP);
        // Deflate wins a tie, so "gzip, deflate" and "*" both choose it, and "gzip, deflate;q=0.5"
        // chooses gzip. The header is set at once, so the body must then be written through
        // getOutputStream, or it would not match what is announced.
        if (deflate > 0 && deflate >= gzip) {
            m_encodeDeflate = true;
            response.set(HEADER_CONTENT_ENCODING, HEADER_CONTENT_ENCODING_DEFLATE);
        } else if (gzip > 0) {
            m_encodeGzip = true;
            response.set(HEADER_CONTENT_ENCODING, HEADER_CONTENT_ENCODING_GZIP);
        }
    }
}

HTTPEncoderDecoder::~HTTPEncoderDecoder()
{
    // The compressed end is written first. The bounded reader goes before the inflating stream, to
    // which it holds a reference.
    close();
    m_boundedInput.reset();
    m_inStream = nullptr;
    m_outStream = nullptr;
}

std::istream& HTTPEncoderDecoder::getInputStream(std::istream& i)
{
    if (!m_isDeflateEncoded && !m_isGzipEncoded) {
        return i;
    }
    // Dropped before m_inStream is replaced, because it refers to the old stream. The reference
    // returned below is therefore valid only until the next call or the destruction of this
    // object.
    m_boundedInput.reset();
    // HTTP's "deflate" means the zlib format, hence STREAM_ZLIB.
    m_inStream = new Poco::InflatingInputStream(i, m_isDeflateEncoded ? Poco::InflatingStreamBuf::STREAM_ZLIB
                                                                      : Poco::InflatingStreamBuf::STREAM_GZIP);
    m_boundedInput = std::make_unique<BoundedInput>(*m_inStream, m_maxInflatedBytes);
    return m_boundedInput->stream();
}

std::ostream& HTTPEncoderDecoder::getOutputStream(std::ostream& o)
{
    if (!m_encodeDeflate && !m_encodeGzip) {
        return o;
    }
    // A second call finishes the earlier compressed stream on its own target before a new one
    // takes its place.
    if (!m_outStream.isNull()) {
        close();
    }
    m_outStream = new Poco::DeflatingOutputStream(o, m_encodeDeflate ? Poco::DeflatingStreamBuf::STREAM_ZLIB
                                                                     : Poco::DeflatingStreamBuf::STREAM_GZIP);
    return *m_outStream;
}

// Returns 0 when the stream was finished or none was opened, and -1 on failure. Standard and Poco
// exceptions end here, which the destructor relies on.
int HTTPEncoderDecoder::close()
{
    if (m_outStream.isNull()) {
        return 0;
    }
    // What fails here is the write to the peer's connection: the peer went
    // (as early and as often as it likes), which the server notes itself.
    try {
        m_outStream->close();
        return 0;
    } catch (const Poco::Exception& e) {
        SFW_COMM_DEBUG("HTTPEncoderDecoder: finishing the compressed body failed: " << e.displayText());
    } catch (const std::exception& e) {
        SFW_COMM_DEBUG("HTTPEncoderDecoder: finishing the compressed body failed: " << e.what());
    }
    return -1;
}

} // namespace Wexa::Net
