/*
 * Turns a Poco server request into the command layer's request: the constructors parse the target,
 * derive the method type and read the whole body into memory. The body is held to a size limit and
 * a deadline, and the outcome is kept in m_bodyState rather than thrown, except for some I/O
 * errors. getBodyStatus() translates that state into an HTTP status, and asJson() parses the
 * stored text on demand. The order in the constructors matters, because the body reader looks at
 * the method type.
 */
#include "sfw/rest/Command/HttpRequest.h"

#include "RestLog.h"

#include <Poco/Net/HTTPServerResponse.h>

#include "Http/HTTPEncoderDecoder.h"
#include "sfw/rest/Http/RequestBodyStream.h"
#include "sfw/util/JSONTools.h"

#include <Poco/Net/HTTPServerRequest.h>

#include <istream>

namespace Wexa {
namespace Command {

namespace {

// The target as a URI; an empty URI (an invalid path) when it does not
// parse, so the service answers 400.
Poco::URI targetOf(const Poco::Net::HTTPServerRequest& request, bool& parsed)
{
    try {
        parsed = true;
        return Poco::URI(request.getURI());
    } catch (const Poco::SyntaxException&) {
        parsed = false;
        return Poco::URI();
    }
}

}  // namespace

HttpRequest::HttpRequest(Poco::Net::HTTPServerRequest& request, std::streamsize maxBodyBytes,
                         Clock::time_point bodyDeadline)
    : m_httpRequest(request)
{
    bool parsed = true;
    const Poco::URI target = targetOf(request, parsed);
    initializeFromUri(target);
    // A target that fails to parse and one that is empty both end as an invalid path. Construction
    // still goes on, so the body is read and its state set in this case too.
    if (!parsed || target.empty()) {
        m_urlPath.setCharacteristicInvalid();
    }
    // Must come before the body is read: the refusal of a missing length depends on m_type being
    // POST or PUT.
    initRequestType();
    readHttpServerRequestContent(nullptr, maxBodyBytes, bodyDeadline);
}

HttpRequest::HttpRequest(Poco::Net::HTTPServerRequest& request, Net::HTTPEncoderDecoder& encoder,
                         std::streamsize maxBodyBytes, Clock::time_point bodyDeadline)
    : m_httpRequest(request)
{
    bool parsed = true;
    const Poco::URI target = targetOf(request, parsed);
    initializeFromUri(target);
    if (!parsed || target.empty()) {
        m_urlPath.setCharacteristicInvalid();
    }
    initRequestType();
    // Same steps as the other constructor, but the body passes through the encoder, so m_message
    // holds the decoded text.
    readHttpServerRequestContent(&encoder, maxBodyBytes, bodyDeadline);
}

const std::string& HttpRequest::getUrl() const
{
    return m_httpRequest.getURI();
}

bool HttpRequest::hasContentLength() const
{
    return m_httpRequest.hasContentLength();
}

std::streamsize HttpRequest::getContentLength() const
{
    return m_httpRequest.getContentLength64();
}

// The comparison is exact and case-sensitive. A method outside these five leaves m_type at the
// value it had before the call.
void HttpRequest::initRequestType()
{
    const std::string& method = m_httpRequest.getMethod();
    if (method == Poco::Net::HTTPRequest::HTTP_GET) {
        m_type = GET;
    } else if (method == Poco::Net::HTTPRequest::HTTP_HEAD) {
        m_type = HEAD;
    } else if (method == Poco::Net::HTTPRequest::HTTP_POST) {
        m_type = POST;
    } else if (method == Poco::Net::HTTPRequest::HTTP_PUT) {
        m_type = PUT;
    } else if (method == Poco::Net::HTTPRequest::HTTP_DELETE) {
        m_type = DELETE;
    }
}

// Refuses what the headers alone can rule out first, then reads block by block. Every early return
// sets m_bodyState beforehand or leaves it as it was, and m_message is filled only at the very
// end, so a refused body never shows up there in part.
void HttpRequest::readHttpServerRequestContent(Net::HTTPEncoderDecoder* encoder, std::streamsize maxBodyBytes,
                                               Clock::time_point bodyDeadline)
{
    // A body left unread would be parsed as the next request: whatever the
    // caller answers, the connection ends with that answer.
    struct CloseWhenUnread {
        const HttpRequest& request;
        // Runs on every way out of the function, so a return only has to set m_bodyState first.
        // The connection setting is left alone for the states not listed, such as BODY_READ and
        // BODY_NONE.
        ~CloseWhenUnread()
        {
            if (request.m_bodyState == BODY_TOO_LARGE || request.m_bodyState == BODY_LENGTH_REQUIRED ||
                request.m_bodyState == BODY_UNREADABLE || request.m_bodyState == BODY_ENCODING_UNSUPPORTED ||
                request.m_bodyState == BODY_LATE || request.m_bodyState == BODY_INCOMPLETE) {
                request.m_httpRequest.response().setKeepAlive(false);
            }
        }
    } closeWhenUnread{*this};
    const bool chunked = m_httpRequest.getChunkedTransferEncoding();
    // A chunked body announces no total length, so these checks cannot apply to it; its size is
    // caught by the count in the read loop.
    if (!chunked) {
        if (!m_httpRequest.hasContentLength()) {
            // Without a length the body would run to the end of the
            // connection: refused for the methods that carry one.
            if (m_type == POST || m_type == PUT) {
                m_bodyState = BODY_LENGTH_REQUIRED;
            }
            return;
        }
        const std::streamsize length = m_httpRequest.getContentLength64();
        if (length <= 0) {
            return;
        }
        // Refused before a single body byte is read; a length equal to the limit passes. For a
        // compressed body this is the length on the wire, and the decoded size is counted again
        // below.
        if (length > maxBodyBytes) {
            m_bodyState = BODY_TOO_LARGE;
            return;
        }
    }
    // Comes after the length checks, so a request without a body is not refused for an encoding it
    // merely names.
    if (encoder != nullptr && !encoder->isRequestEncodingSupported()) {
        m_bodyState = BODY_ENCODING_UNSUPPORTED;
        return;
    }
    // The bytes off the connection, within the deadline; the decoder reads them from here.
    Net::RequestBodyStream received(m_httpRequest, bodyDeadline);
    // A body that did not come whole is answered as such, whatever the
    // decoder made of the part that came.
    const auto endedShort = [&] {
        // Any other end leaves m_bodyState untouched, and the result tells the caller whether the
        // body fell short.
        if (received.end() == Net::RequestBodyStream::End::Late) {
            m_bodyState = BODY_LATE;
        } else if (received.end() == Net::RequestBodyStream::End::Cut) {
            m_bodyState = BODY_INCOMPLETE;
        }
        return m_bodyState == BODY_LATE || m_bodyState == BODY_INCOMPLETE;
    };
    // With an encoder the loop reads decoded bytes, so maxBodyBytes limits the inflated size and
    // not only the transferred one.
    std::istream& source = encoder != nullptr ? encoder->getInputStream(received) : received;
    std::string body;
    char buffer[8192];
    try {
        while (source) {
            source.read(buffer, sizeof buffer);
            // A short last block sets the stream's fail state but still delivers bytes, so
            // gcount() decides and not the stream state. A body of 10000 bytes comes as 8192 and
            // then 1808, after which the loop condition ends it.
            const std::streamsize got = source.gcount();
            if (got <= 0) {
                break;
            }
            // Checked before appending, so the text never grows past the limit. With a limit of
            // 10000 and 8192 bytes held, a block of 1809 is refused and one of 1808 is taken.
            if (static_cast<std::streamsize>(body.size()) + got > maxBodyBytes) {
                m_bodyState = BODY_TOO_LARGE;
                return;
            }
            body.append(buffer, static_cast<size_t>(got));
        }
    } catch (const Net::InflatedBodyTooLargeException&) {
        m_bodyState = BODY_TOO_LARGE;
        return;
    } catch (const Poco::IOException&) {
        // Asked first because a compressed body that was cut off also fails to decode; it should
        // count as late or incomplete, not as unreadable.
        if (endedShort()) {
            return;
        }
        // Without gzip or deflate in play the error cannot come from bad compressed data, so it is
        // passed on and leaves the constructor as an exception.
        if (encoder == nullptr || !(encoder->isRequestGzipEncoded() || encoder->isRequestDeflateEncoded())) {
            throw;
        }
        m_bodyState = BODY_UNREADABLE;
        return;
    }
    // A stream may also just end early without throwing, so the same question is asked again
    // before the text is accepted.
    if (endedShort()) {
        return;
    }
    m_message.swap(body);
    // A chunked body of zero bytes gets this far and counts as no body.
    m_bodyState = m_message.empty() ? BODY_NONE : BODY_READ;
}

// HTTP_OK here only means that the body gives no reason to refuse the request; it covers both a
// body that was read and none at all.
Poco::Net::HTTPResponse::HTTPStatus HttpRequest::getBodyStatus() const
{
    switch (m_bodyState) {
    case BODY_TOO_LARGE:
        return Poco::Net::HTTPResponse::HTTP_REQUEST_ENTITY_TOO_LARGE;
    case BODY_LENGTH_REQUIRED:
        return Poco::Net::HTTPResponse::HTTP_LENGTH_REQUIRED;
    case BODY_UNREADABLE:
    case BODY_INCOMPLETE:
        return Poco::Net::HTTPResponse::HTTP_BAD_REQUEST;
    case BODY_LATE:
        return Poco::Net::HTTPResponse::HTTP_REQUEST_TIMEOUT;
    case BODY_ENCODING_UNSUPPORTED:
        return Poco::Net::HTTPResponse::HTTP_UNSUPPORTEDMEDIATYPE;
    default:
        return Poco::Net::HTTPResponse::HTTP_OK;
    }
}

// Parses anew on each call. A null result may mean an empty body, broken JSON or JSON that is no
// object; a caller that must tell these apart has to look at the message itself.
Poco::JSON::Object::Ptr HttpRequest::asJson() const
{
    if (m_message.empty()) {
        return {};
    }
    Poco::JSON::Object::Ptr object;
    bool parsed = false;
    try {
        parsed = Util::JSONTools::parseJSONString(m_message, object);
    } catch (const Poco::Exception&) {
        parsed = false;
    }
    if (!parsed || !object) {
        // The body itself is never logged: it may carry credentials. The
        // client is answered the refusal and sends as many as it likes.
        SFW_REST_LOG(Poco::Message::PRIO_DEBUG,
                     "Parsing JSON obj failed: a body of " + std::to_string(m_message.size()) +
                         " bytes is no JSON object");
        return {};
    }
    return object;
}

}  // namespace Command
}  // namespace Wexa
