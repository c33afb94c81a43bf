/*
 * Decides whether a cross-origin request may proceed and writes the matching CORS response
 * headers. handleRequest() is the entry: OPTIONS requests are answered here completely, while
 * other requests with an Origin only get headers added and are then left to the caller. Both paths
 * resolve the origin through allowOriginFor() and let credentialsFor() decide on credentials. The
 * boolean result tells the caller whether to go on serving the request.
 */
#include "Http/CorsRequestHandler.h"

#include <algorithm>

#include <Poco/String.h>

#include "CommLog.h"

namespace Wexa::Net {
namespace {

// Builds a header list value: {"GET", "POST"} becomes "GET, POST", and an empty list gives an
// empty string.
std::string joined(const std::vector<std::string>& list)
{
    std::string out;
    for (const std::string& entry : list) {
        if (!out.empty()) {
            out += ", ";
        }
        out += entry;
    }
    return out;
}

std::string emptyFieldReason(const char* field) { return std::string("HTTP header field ") + field + " is empty"; }

// Sends a complete answer without a body, so the caller must not touch the response afterwards. An
// empty reason selects the standard phrase for the status.
void sendStatus(Poco::Net::HTTPServerResponse& response, Poco::Net::HTTPResponse::HTTPStatus status,
                const std::string& reason = std::string())
{
    if (reason.empty()) {
        response.setStatusAndReason(status);
    } else {
        response.setStatusAndReason(status, reason);
    }
    response.setContentLength(0);
    response.send();
}

} // namespace

// Starts out open to every origin but without credentials. Since "*" is already listed,
// addAllowedOrigin() alone does not narrow access; setAllowedOrigin() has to replace the list
// first.
CorsRequestHandler::CorsRequestHandler() : m_exposedHeaders{"Location"}, m_allowedOrigins{"*"}, m_allowCredentials(false)
{
}

void CorsRequestHandler::addAllowedMethod(const std::string& allowedMethod) { m_allowedMethods.push_back(allowedMethod); }
void CorsRequestHandler::addAllowedHeader(const std::string& allowedHeader) { m_allowedHeaders.push_back(allowedHeader); }
void CorsRequestHandler::addExposedHeader(const std::string& exposedHeader) { m_exposedHeaders.push_back(exposedHeader); }
void CorsRequestHandler::setAllowedMethods(const std::vector<std::string>& allowedMethods)
{
    m_allowedMethods = allowedMethods;
}

// Replaces the whole list, "*" included. An empty origin leaves the list empty, and both request
// paths then refuse cross-origin requests.
void CorsRequestHandler::setAllowedOrigin(const std::string& origin)
{
    m_allowedOrigins.clear();
    if (!origin.empty()) {
        m_allowedOrigins.push_back(origin);
    }
}

void CorsRequestHandler::addAllowedOrigin(const std::string& origin)
{
    if (!origin.empty()) {
        m_allowedOrigins.push_back(origin);
    }
}

void CorsRequestHandler::setAllowedCredentials(bool allowed) { m_allowCredentials = allowed; }

std::string CorsRequestHandler::allowOriginFor(const std::string& origin) const
{
    // An exact match is preferred, so a listed origin gets credentials even
    // when "*" is listed as well.
    if (std::find(m_allowedOrigins.begin(), m_allowedOrigins.end(), origin) != m_allowedOrigins.end()) {
        return origin;
    }
    if (std::find(m_allowedOrigins.begin(), m_allowedOrigins.end(), "*") != m_allowedOrigins.end()) {
        return "*";
    }
    return std::string();
}

// Browsers reject a credentialed response whose allowed origin is "*", so credentials need an
// origin matched by name even when they are switched on.
bool CorsRequestHandler::credentialsFor(const std::string& allowOrigin) const
{
    return m_allowCredentials && allowOrigin != "*";
}

// True means the caller goes on to produce the response; false means it must not serve the
// request.
bool CorsRequestHandler::handleRequest(const Poco::Net::HTTPServerRequest& request,
                                       Poco::Net::HTTPServerResponse& response) const
{
    if (request.getMethod() != "OPTIONS") {
        // An allow-origin header already on the response means CORS was dealt with earlier. Adding
        // a second one would make browsers reject the response.
        if (request.has(Header::FIELD_REQUEST_ORIGIN) && !response.has(Header::FIELD_RESPONSE_ALLOW_ORIGIN)) {
            return handleSimpleCorsRequest(request, response);
        }
        return true;
    }
    // Nothing is sent on this path; the response stays as the caller prepared it.
    if (response.has(Header::FIELD_RESPONSE_ALLOW_ORIGIN)) {
        return false;
    }
    handlePreflightCorsRequest(request, response);
    return false;
}

// Each refusal below is answered to the client, which sends as many as it
// likes: debug lines.
void CorsRequestHandler::handlePreflightCorsRequest(const Poco::Net::HTTPServerRequest& request,
                                                    Poco::Net::HTTPServerResponse& response) const
{
    if (m_allowedOrigins.empty()) {
        SFW_COMM_DEBUG("No origin is set - request is NOT handled like a CORS request");
        sendStatus(response, Poco::Net::HTTPResponse::HTTP_BAD_REQUEST);
        return;
    }
    // An OPTIONS request lacking Origin or the requested method is not a preflight and gets a 400,
    // so plain OPTIONS requests never reach the service through here.
    if (request.getMethod() != "OPTIONS" || !request.has(Header::FIELD_REQUEST_ORIGIN) ||
        !request.has(Header::FIELD_REQUEST_METHOD)) {
        SFW_COMM_DEBUG("No valid OPTION request to handle");
        sendStatus(response, Poco::Net::HTTPResponse::HTTP_BAD_REQUEST);
        return;
    }
    const std::string& origin = request.get(Header::FIELD_REQUEST_ORIGIN);
    if (origin.empty()) {
        sendStatus(response, Poco::Net::HTTPResponse::HTTP_BAD_REQUEST, emptyFieldReason(Header::FIELD_REQUEST_ORIGIN));
        return;
    }
    if (request.get(Header::FIELD_REQUEST_METHOD).empty()) {
        sendStatus(response, Poco::Net::HTTPResponse::HTTP_BAD_REQUEST, emptyFieldReason(Header::FIELD_REQUEST_METHOD));
        return;
    }
    // Resolved before any CORS header is added, so a refused origin gets a bare 403.
    const std::string allowOrigin = allowOriginFor(origin);
    if (allowOrigin.empty()) {
        SFW_COMM_DEBUG("CORS preflight from an origin that is not allowed");
        sendStatus(response, Poco::Net::HTTPResponse::HTTP_FORBIDDEN);
        return;
    }
    response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_OK);
    response.add(Header::FIELD_RESPONSE_ALLOW_ORIGIN, allowOrigin);
    // The answer now depends on the request's Origin. Without Vary, a cache could hand the
    // response made for one origin to another, whose browser would then block it.
    if (allowOrigin != "*") {
        response.add("Vary", "Origin");
    }
    response.add(Header::FIELD_RESPONSE_ALLOW_METHODS, joined(m_allowedMethods));
    // The allowed headers are listed only when the client asked about headers, and the full
    // configured list is given rather than the part that matches.
    if (request.has(Header::FIELD_REQUEST_HEADER)) {
        if (request.get(Header::FIELD_REQUEST_HEADER).empty()) {
            sendStatus(response, Poco::Net::HTTPResponse::HTTP_BAD_REQUEST,
                       emptyFieldReason(Header::FIELD_REQUEST_HEADER));
            return;
        }
        // Only what the service configured: the client's own text is never
        // written back.
        if (!m_allowedHeaders.empty()) {
            response.add(Header::FIELD_RESPONSE_ALLOW_HEADERS, joined(m_allowedHeaders));
        }
    }
    // The preflight states "false" explicitly, whereas the simple path leaves the header out when
    // credentials are not granted.
    response.add(Header::FIELD_RESPONSE_ALLOW_CREDETIALS, credentialsFor(allowOrigin) ? "true" : "false");
    if (!m_exposedHeaders.empty()) {
        response.add(Header::FIELD_RESPONSE_EXPOSE_HEADERS, joined(m_exposedHeaders));
    }
    response.setContentLength(0);
    response.send();
}

// On success this only adds headers and returns true, leaving status, body and sending to the
// caller. On false the refusal has already been sent.
bool CorsRequestHandler::handleSimpleCorsRequest(const Poco::Net::HTTPServerRequest& request,
                                                 Poco::Net::HTTPServerResponse& response) const
{
    // An empty origin list counts as a service configuration error here and gives a 500, while the
    // preflight answers the same state with a 400.
    if (m_allowedOrigins.empty()) {
        SFW_COMM_DEBUG("No origin is set - request is NOT handled like a CORS request");
        sendStatus(response, Poco::Net::HTTPResponse::HTTP_INTERNAL_SERVER_ERROR,
                   "Allowed Origin is not given for this service");
        return false;
    }
    // handleRequest() has already checked for Origin; this covers a direct call, where get() below
    // would throw.
    if (!request.has(Header::FIELD_REQUEST_ORIGIN)) {
        SFW_COMM_DEBUG("Can not get " << Header::FIELD_REQUEST_ORIGIN << " from HTTP header fields");
        sendStatus(response, Poco::Net::HTTPResponse::HTTP_BAD_REQUEST);
        return false;
    }
    const std::string& origin = request.get(Header::FIELD_REQUEST_ORIGIN);
    if (origin.empty()) {
        sendStatus(response, Poco::Net::HTTPResponse::HTTP_BAD_REQUEST, emptyFieldReason(Header::FIELD_REQUEST_ORIGIN));
        return false;
    }
    const std::string allowOrigin = allowOriginFor(origin);
    if (allowOrigin.empty()) {
        // Not served: a request from a foreign page must not act here.
        SFW_COMM_DEBUG("Cross-origin request from an origin that is not allowed");
        sendStatus(response, Poco::Net::HTTPResponse::HTTP_FORBIDDEN);
        return false;
    }
    response.add(Header::FIELD_RESPONSE_ALLOW_ORIGIN, allowOrigin);
    if (allowOrigin != "*") {
        response.add("Vary", "Origin");
        if (credentialsFor(allowOrigin)) {
            response.add(Header::FIELD_RESPONSE_ALLOW_CREDETIALS, "true");
        }
    }
    return true;
}

} // namespace Wexa::Net
