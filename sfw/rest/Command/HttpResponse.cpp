/*
 * Holds an answer as a status plus either text or a JSON object, and writes it through the content
 * encoder to the Poco response. The setters keep the two kinds of content exclusive by clearing
 * one when the other is set. send() builds the complete encoded body in memory before the headers
 * leave, because the Content-Length must be known by then. The factory functions wrap success and
 * error results in a ResponseObject.
 */
#include "sfw/rest/Command/HttpResponse.h"

#include "RestLog.h"

#include "Http/HTTPEncoderDecoder.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/String.h>

namespace Wexa {

// Statuses without a text of their own fall back to Poco's reason phrase in lower case, so 401
// gives "unauthorized". A conflict shares its text with a gone element.
std::string getDefaultMessage(Poco::Net::HTTPResponse::HTTPStatus status)
{
    switch (status) {
    case Poco::Net::HTTPResponse::HTTP_OK:
    case Poco::Net::HTTPResponse::HTTP_CREATED:
    case Poco::Net::HTTPResponse::HTTP_ACCEPTED:
        return "ok";
    case Poco::Net::HTTPResponse::HTTP_BAD_REQUEST:
        return "invalid request";
    case Poco::Net::HTTPResponse::HTTP_FORBIDDEN:
        return "access forbidden";
    case Poco::Net::HTTPResponse::HTTP_NOT_FOUND:
        return "element not found";
    case Poco::Net::HTTPResponse::HTTP_CONFLICT:
    case Poco::Net::HTTPResponse::HTTP_GONE:
        return "element has gone";
    case Poco::Net::HTTPResponse::HTTP_INTERNAL_SERVER_ERROR:
        return "internal processing error";
    case Poco::Net::HTTPResponse::HTTP_NOT_IMPLEMENTED:
        return "operation not available";
    default:
        return Poco::toLower(Poco::Net::HTTPResponse::getReasonForStatus(status));
    }
}

namespace Command {

namespace {

// Text for the trace log, in the form {"Name"="value", "Other"="value"}, or an empty string
// without headers. The value of an Authorization header is masked, whatever the case of its name.
std::string headerList(const Poco::Net::HTTPResponse& response)
{
    if (response.empty()) {
        return {};
    }
    std::string out = "{";
    bool first = true;
    for (const auto& header : response) {
        if (!first) {
            out += ", ";
        }
        first = false;
        const bool secret = Poco::icompare(header.first, "Authorization") == 0;
        out += "\"" + header.first + "\"=\"" + (secret ? std::string("***") : header.second) + "\"";
    }
    return out + "}";
}

}  // namespace

const std::string HttpResponse::MIME_JSON = "application/json; charset=utf-8";

HttpResponse::HttpResponse(HTTPStatus status) : m_status(status) {}

HttpResponse::HttpResponse(HTTPStatus status, const ResponseObject& response) : m_status(status)
{
    setDataFromObject(response);
}

// Just these three codes count; other 2xx codes such as 204 do not.
bool HttpResponse::isSuccess(HTTPStatus status)
{
    return status == Poco::Net::HTTPResponse::HTTP_OK || status == Poco::Net::HTTPResponse::HTTP_CREATED ||
           status == Poco::Net::HTTPResponse::HTTP_ACCEPTED;
}

void HttpResponse::setDataFromText(const std::string& text, const std::string& mimetype)
{
    m_textMsg = text;
    // The JSON pointer has to go, since send() prefers it over the text whenever it is set.
    m_jsonMsg = nullptr;
    m_mimetype = mimetype;
}

void HttpResponse::setDataFromObject(const Poco::JSON::Object::Ptr& object)
{
    // The object is shared, not copied: changes the caller makes before send() appear in the
    // answer. A null pointer leaves the JSON type set but nothing to write.
    m_jsonMsg = object;
    m_textMsg.clear();
    m_mimetype = MIME_JSON;
}

void HttpResponse::setDataFromObject(const ResponseObject& response)
{
    setDataFromObject(response.getObject());
}

void HttpResponse::setDataFromObject(const ResponseObject* response)
{
    // Thrown before anything is changed, so the earlier content survives.
    if (response == nullptr) {
        throw Poco::NullPointerException("Invalid response object");
    }
    setDataFromObject(*response);
}

// The array is wrapped in a ResponseObject so that the paging data can travel with it; the body is
// therefore an object at its top level.
void HttpResponse::setDataFromArray(const Poco::JSON::Array::Ptr& array, const Poco::JSON::Object::Ptr& paging)
{
    ResponseObject response(array);
    response.setPaging(paging);
    setDataFromObject(response);
}

// Throws instead of returning an empty text, so callers check hasTextContent() first. getJson()
// follows the same rule with hasJsonContent().
const std::string& HttpResponse::getText() const
{
    if (!hasTextContent()) {
        throw Poco::InvalidAccessException("Text content is not available");
    }
    return m_textMsg;
}

Poco::JSON::Object::Ptr HttpResponse::getJson() const
{
    if (!hasJsonContent()) {
        throw Poco::InvalidAccessException("JSON content is not available");
    }
    return m_jsonMsg;
}

// Drops the content and its type only; the status and the location stay.
void HttpResponse::clearData()
{
    m_jsonMsg = nullptr;
    m_textMsg.clear();
    m_mimetype.clear();
}

void HttpResponse::send(Poco::Net::HTTPServerResponse& response, Net::HTTPEncoderDecoder& httpContentStreaming,
                        bool skipContent) const
{
    // A second answer cannot follow on the same response, so the call is logged and otherwise
    // ignored.
    if (response.sent()) {
        SFW_REST_LOG(Poco::Message::PRIO_WARNING, "HTTP response was already send!");
        return;
    }
    response.setStatusAndReason(m_status);
    if (!m_mimetype.empty()) {
        response.setContentType(m_mimetype);
    }
    response.setChunkedTransferEncoding(false);
    // The location is sent with status 201 only; with any other status a stored location is
    // silently left out.
    if (m_status == Poco::Net::HTTPResponse::HTTP_CREATED && !m_location.empty()) {
        response.set("Location", m_location);
    }

    Util::AccessibleStringStream body;
    std::ostream& out = httpContentStreaming.getOutputStream(body);
    if (m_jsonMsg) {
        m_jsonMsg->stringify(out, 0, -1);
    } else {
        out << m_textMsg;
    }
    out.flush();
    // Flushing and closing must precede any use of body.size(): what the encoder still holds back
    // would be missing from both the body and its length.
    httpContentStreaming.close();

    // The body was encoded in full even though it is not sent, so the announced length equals that
    // of the answer with content.
    if (skipContent) {
        response.setContentLength64(static_cast<Poco::Int64>(body.size()));
        response.send();
        SFW_REST_LOG(Poco::Message::PRIO_TRACE, "HTTP Response:\t" + headerList(response));
        return;
    }
    // sendBuffer() sets the Content-Length itself and sends headers and body together.
    response.sendBuffer(body.getBuffer(), body.size());
    SFW_REST_LOG(Poco::Message::PRIO_TRACE, "HTTP Response:\t" + headerList(response));
    SFW_REST_LOG(Poco::Message::PRIO_TRACE, "HTTP Response-Body:\t" + std::to_string(body.size()) + " bytes");
}

HttpResponse HttpResponse::createStatusOk(HTTPStatus status)
{
    static const ResponseObject statusOk;
    return HttpResponse(status, statusOk);
}

HttpResponse HttpResponse::createError(HTTPStatus status, int code, const std::string& message)
{
    // An empty message is replaced by the default for the status, so an error always carries some
    // text where Poco knows the status.
    const ResponseObject error(code, message.empty() ? getDefaultMessage(status) : message);
    return HttpResponse(status, error);
}

HttpResponse HttpResponse::createError(HTTPStatus status, const std::string& message)
{
    // The numeric status doubles as the error code: HTTP_NOT_FOUND with an empty message gives
    // code 404 and "element not found".
    return createError(status, static_cast<int>(status), message);
}

}  // namespace Command
}  // namespace Wexa
