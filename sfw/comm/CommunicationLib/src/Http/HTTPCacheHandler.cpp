/*
 * Gives a response body an ETag built from its Adler-32 checksum and answers a conditional request
 * with 304 when the client sends the same number back. The handleRequest overloads that take
 * content reduce it with calculateETag and pass the number to the overload that sets the header
 * and does the comparison. The tag travels as plain decimal text in both directions. No state is
 * kept between calls; the returned result tells the caller whether the content counts as changed.
 */
#include "Http/HTTPCacheHandler.h"

#include <sstream>

#include <Poco/Checksum.h>
#include <Poco/NumberParser.h>

#include "CommLog.h"

namespace Wexa::Net {
namespace {

Poco::UInt32 adler32(const char* data, std::size_t length)
{
    Poco::Checksum checksum(Poco::Checksum::TYPE_ADLER32);
    // Fed in pieces: the checksum takes an unsigned length.
    constexpr std::size_t piece = 1u << 30;
    // The checksum object carries its state from one update to the next, so the split does not
    // alter the result: 2.5 GiB goes in as 1, 1 and 0.5 GiB. The one byte "a" gives 98 in both
    // halves, which is 6422626.
    while (length > 0) {
        const std::size_t n = length < piece ? length : piece;
        checksum.update(data, static_cast<unsigned>(n));
        data += n;
        length -= n;
    }
    return checksum.checksum();
}

} // namespace

HTTPCacheHandler::PreconditionResult HTTPCacheHandler::checkRequestHeader(const Poco::Net::HTTPRequest& request)
{
    const std::string& method = request.getMethod();
    if (method == "GET" || method == "HEAD") {
        return PRECONDITION_VALID;
    }
    // For other methods the presence of the field decides; its value is not read here.
    return request.has(Header::FIELD_REQUEST_IF_NONE_MATCH) ? PRECONDITION_FAILED : PRECONDITION_VALID;
}

Poco::UInt32 HTTPCacheHandler::calculateETag(const char* data, unsigned int length)
{
    // 0 stands for "no content" in all calculateETag overloads; insertETag logs it but still
    // writes it.
    if (data == nullptr || length == 0) {
        SFW_COMM_WARNING("Nullpointer used for ETag calculation, ignore...");
        return 0;
    }
    return adler32(data, length);
}

Poco::UInt32 HTTPCacheHandler::calculateETag(const std::string& data)
{
    if (data.empty()) {
        SFW_COMM_WARNING("Empty string used for ETag calculation, ignore...");
        return 0;
    }
    return adler32(data.data(), data.size());
}

Poco::UInt32 HTTPCacheHandler::calculateETag(Poco::JSON::Object::Ptr jsonObject)
{
    if (jsonObject.isNull()) {
        SFW_COMM_WARNING("Nullpointer used for ETag calculation, ignore...");
        return 0;
    }
    std::ostringstream text;
    // The tag covers the serialised text, so a change in member order or number formatting changes
    // it as well. An empty object still yields "{}" and with it a tag other than 0.
    jsonObject->stringify(text, 0);
    return calculateETag(text.str());
}

void HTTPCacheHandler::insertETag(Poco::Net::HTTPResponse& response, Poco::UInt32 eTag)
{
    if (eTag == 0) {
        SFW_COMM_WARNING("ETag with value 0 added to HTTP header!");
    }
    // set replaces an earlier ETag field, so a repeated call leaves a single one.
    response.set(Header::FIELD_RESPONSE_ETAG, std::to_string(eTag));
}

// Returns true only if the field holds a number, and leaves eTag untouched otherwise. "6422626" is
// accepted; "*", "-5" or a value that starts with a quote is not.
bool HTTPCacheHandler::extractIfNoneMatch(const Poco::Net::HTTPRequest& request, Poco::UInt32& eTag)
{
    if (!request.has(Header::FIELD_REQUEST_IF_NONE_MATCH)) {
        return false;
    }
    const std::string& value = request.get(Header::FIELD_REQUEST_IF_NONE_MATCH);
    if (value.empty()) {
        return false;
    }
    // A plain decimal number: the number parser alone would also take a sign.
    const std::size_t first = value.find_first_not_of(" \t");
    // The npos test comes first because a value of blanks only has no character to index.
    const bool decimal = first != std::string::npos && value[first] >= '0' && value[first] <= '9';
    unsigned parsed = 0;
    if (!decimal || !Poco::NumberParser::tryParseUnsigned(value, parsed, ',')) {
        // The client's header, read as absent.
        SFW_COMM_DEBUG("Parsing of HTTP header field \"" << Header::FIELD_REQUEST_IF_NONE_MATCH
                                                         << "\" failed. Content: " << value);
        return false;
    }
    eTag = parsed;
    return true;
}

HTTPCacheHandler::CacheRequestResult HTTPCacheHandler::handleRequest(const Poco::Net::HTTPRequest& request,
                                                                     Poco::Net::HTTPResponse& response,
                                                                     Poco::UInt32 eTagResponse)
{
    // Set before the comparison, so that a 304 carries the tag as well as a full answer.
    insertETag(response, eTagResponse);
    Poco::UInt32 eTag = 0;
    if (extractIfNoneMatch(request, eTag) && eTag == eTagResponse) {
        // A 304 has no body, so no chunk framing may be written for it.
        response.setChunkedTransferEncoding(false);
        response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_NOT_MODIFIED);
        return CONTENT_UNCHANGED;
    }
    return CONTENT_CHANGED;
}

HTTPCacheHandler::CacheRequestResult HTTPCacheHandler::handleRequest(const Poco::Net::HTTPRequest& request,
                                                                     Poco::Net::HTTPResponse& response,
                                                                     const Poco::JSON::Object::Ptr& jsonObject)
{
    return handleRequest(request, response, calculateETag(jsonObject));
}

HTTPCacheHandler::CacheRequestResult HTTPCacheHandler::handleRequest(const Poco::Net::HTTPRequest& request,
                                                                     Poco::Net::HTTPResponse& response,
                                                                     const std::string& data)
{
    return handleRequest(request, response, calculateETag(data));
}

HTTPCacheHandler::CacheRequestResult HTTPCacheHandler::handleRequest(const Poco::Net::HTTPRequest& request,
                                                                     Poco::Net::HTTPResponse& response,
                                                                     const char* data, unsigned int length)
{
    return handleRequest(request, response, calculateETag(data, length));
}

} // namespace Wexa::Net
