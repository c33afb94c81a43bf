// REST requests of the client library: through the registry, one redirect.

#include "sfw/client/ClientLib.h"

#include "ClientLog.h"
#include "DeadlineWatch.h"

#include "sfw/rest/Command/ResponseObject.h"
#include "sfw/rest/Data/XObjectBase.h"
#include "sfw/rest/ServiceRegistryConnection.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/StreamCopier.h>

#include <chrono>
#include <functional>

namespace Wexa::Client {

// Five seconds. Here it bounds the TCP connect; in createNewWebsocket() it also bounds the
// handshake as a whole.
const Poco::Timespan ClientLib::CONNECT_TIMEOUT(5, 0);
// Thirty seconds for a single send or receive. The length of a whole request is bounded
// separately, by requestDeadlineMs().
const Poco::Timespan ClientLib::RECEIVE_TIMEOUT(30, 0);

namespace {

const char* const sendPrefix = "sendRequest: ";

// Only plain http targets with a host are followed.
bool isFollowable(const Poco::URI& target)
{
    // Requests go out through a plain HTTPClientSession, which rules out https. A relative target
    // such as "/x" has no scheme and is refused too.
    return target.getScheme() == "http" && !target.getHost().empty();
}

} // namespace

// Builds path and query in the order fields, expand, filter: "services", "name", 2 and "a=b" give
// "/services?$fields=name&$expand=2&a=b". Nothing is percent-encoded here, so callers encode their
// values first. An empty uri gives an empty string, which sendRequestCore() refuses.
std::string ClientLib::createQuery(const std::string& uri, const std::string& fields, uint8_t expansionLevel,
                                   const std::string& filter)
{
    if (uri.empty()) {
        return {};
    }
    std::string path = uri.front() == '/' ? uri : "/" + uri;
    std::string query;
    if (!fields.empty()) {
        // Fields that contain "=" are taken as a finished query part: "limit=5" stays as it is,
        // while "name" becomes "$fields=name".
        if (fields.find('=') == std::string::npos) {
            query += "$fields=";
        }
        query += fields;
        if (expansionLevel != 0) {
            query += "&";
        }
    }
    if (expansionLevel != 0) {
        query += "$expand=" + std::to_string(static_cast<unsigned>(expansionLevel));
    }
    if (!filter.empty()) {
        if (!query.empty()) {
            query += "&";
        }
        query += filter;
    }
    return query.empty() ? path : path + "?" + query;
}

// Removes the record separator byte 0x1e between JSON tokens and keeps it inside string literals,
// where it is content. It works in place: `out` is never ahead of the character being read, so no
// unread character is overwritten.
void ClientLib::cleanJsonString(std::string& text)
{
    std::string::size_type out = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            // The character after a backslash is taken as it comes. In "a\"b" the inner quote
            // therefore does not end the string, and in "a\\" the second backslash is used up, so
            // the quote after it does.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '\x1e') {
            continue;
        }
        text[out++] = c;
    }
    text.resize(out);
}

// Has three outcomes. An empty URI with ok true means no redirect; ok false means a 300 answer
// that lists no target; a malformed answer or a target that is not plain http throws, which
// sendRequestCore() catches and turns into false.
Poco::URI ClientLib::redirectionOf(int status, const std::string& location, bool hasLocation, const std::string& body,
                                   bool& ok)
{
    ok = true;
    Poco::URI target;
    if (status == Poco::Net::HTTPResponse::HTTP_TEMPORARY_REDIRECT && hasLocation) {
        target = Poco::URI(location);
    } else if (status == Poco::Net::HTTPResponse::HTTP_MULTIPLE_CHOICES) {
        Poco::JSON::Parser parser;
        // extract() throws if the answer is valid JSON but not an object. A missing data field
        // gives a null array, which counts as "no target" just like an empty one.
        const Poco::JSON::Object::Ptr answer = parser.parse(body).extract<Poco::JSON::Object::Ptr>();
        const Poco::JSON::Array::Ptr data =
            answer.isNull() ? nullptr : answer->getArray(Wexa::Command::ResponseObject::FIELD_DATA);
        if (data.isNull() || data->size() == 0) {
            ok = false;
            return {};
        }
        // The first entry decides; further entries are not looked at, even if the first turns out
        // to be unusable.
        const Poco::JSON::Object::Ptr first = data->getObject(0);
        if (first.isNull() || !first->has("hostAddress")) {
            throw Poco::DataFormatException("300 answer without hostAddress");
        }
        target = Poco::URI(first->getValue<std::string>("hostAddress"));
    } else {
        return {};
    }
    if (!isFollowable(target)) {
        throw Poco::InvalidArgumentException("redirect to a target that is not http: " + target.toString());
    }
    return target;
}

// 0 in the parameters stands for the default, not for "unlimited"; requestDeadlineMs() treats its
// parameter the same way. There is thus no setting that switches either bound off.
std::size_t ClientLib::maxResponseBodyBytes() const
{
    return _params.maxResponseBodyBytes != 0 ? _params.maxResponseBodyBytes : DEFAULT_MAX_RESPONSE_BODY_BYTES;
}

uint32_t ClientLib::requestDeadlineMs() const
{
    return _params.requestDeadlineMs != 0 ? _params.requestDeadlineMs : DEFAULT_REQUEST_DEADLINE_MS;
}

// Reads to the end of the stream in blocks of 16384 bytes. A body of exactly the bound passes, one
// byte more throws, and the part read so far is cleared so that no truncated body is left behind.
void ClientLib::readBody(std::istream& in, std::string& body) const
{
    body.clear();
    const std::size_t bound = maxResponseBodyBytes();
    char buffer[16384];
    while (in) {
        in.read(buffer, sizeof buffer);
        // The last read usually comes up short and sets the stream's fail state, yet gcount()
        // still tells how many bytes arrived. They are appended before the loop tests the stream
        // again.
        const auto got = static_cast<std::size_t>(in.gcount());
        // body.size() never exceeds the bound, so the subtraction cannot wrap. With a bound of
        // 20000 the first 16384 bytes fit and 3616 remain; a second block of 3617 bytes throws.
        if (got > bound - body.size()) {
            body.clear();
            throw Poco::DataFormatException("response body over " + std::to_string(bound) + " bytes");
        }
        body.append(buffer, got);
    }
}

// Performs one exchange without following a redirect. True with an empty `redirection` is a final
// answer below status 400; true with a target leaves the next step to the caller. False covers
// error statuses and failures of the exchange alike; after an error status `response` and `body`
// hold the service's answer.
bool ClientLib::sendRequestCore(const std::string& host, uint16_t port, Poco::Net::HTTPResponse& response,
                                std::string& body, const std::string& method, const std::string& uri,
                                const std::string& content, Poco::URI& redirection) const
{
    SFW_CLIENT_INFO(sendPrefix << method << " " << uri << ", content: " << content);
    if (uri.empty()) {
        SFW_CLIENT_ERROR(sendPrefix << "empty uri specified!");
        return false;
    }
    std::string path = uri;
    if (path.front() != '/') {
        SFW_CLIENT_WARNING(sendPrefix << "relative path may not be supported!");
        path = "/" + path;
    }
    try {
        // Taken before the host name is resolved, so the time spent resolving counts against the
        // same deadline.
        const DeadlineWatch::Clock::time_point deadline =
            DeadlineWatch::Clock::now() + std::chrono::milliseconds(requestDeadlineMs());
        const Poco::Net::SocketAddress address(host, port);
        // Created unconnected, with the family of the address, so that the watch has a socket to
        // shut down while connect() is still waiting. The session shares this socket.
        Poco::Net::StreamSocket socket(address.family());
        Poco::Net::HTTPClientSession session(socket);
        // The whole exchange, connect to the last body byte, ends by its
        // deadline: the watch shuts the socket down then. Declared after the
        // session, the ticket goes before the session closes the socket.
        const DeadlineWatch::Ticket ticket(*_deadlines, socket, deadline);
        // A socket shut down by the watch can look like an ordinary end of stream. Asking the
        // ticket after each stage turns that into a timeout, so a cut-off answer is not taken for
        // a complete one.
        const auto timedOut = [&] {
            if (ticket.expired()) {
                throw Poco::TimeoutException("no complete answer within " + std::to_string(requestDeadlineMs()) +
                                             " ms");
            }
        };
        socket.connect(address, CONNECT_TIMEOUT);
        timedOut();
        // These bound each single wait. A peer that sends one byte every 20 seconds stays within
        // them, and it is the deadline that ends such an exchange.
        socket.setSendTimeout(RECEIVE_TIMEOUT);
        socket.setReceiveTimeout(RECEIVE_TIMEOUT);
        session.setKeepAlive(true);
        Poco::Net::HTTPRequest request(method, path, Poco::Net::HTTPMessage::HTTP_1_1);
        request.setHost(host, port);
        // The size in bytes, equal to what is written below; the receiver finds the end of the
        // content by it.
        request.setContentLength(static_cast<std::streamsize>(content.size()));
        request.setContentType("application/json; charset=utf-8");
        if (!_params.useragent.empty()) {
            request.set("User-Agent", _params.useragent);
        }
        request.set("Accept", "application/json");
        std::ostream& out = session.sendRequest(request);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        out.flush();
        std::istream& in = session.receiveResponse(response);
        timedOut();
        const int status = response.getStatus();
        // A 307 without a Location header names no target and is handled as an ordinary answer.
        const bool redirect307 = status == Poco::Net::HTTPResponse::HTTP_TEMPORARY_REDIRECT && response.has("Location");
        // The target of a 307 is in its header, so its body is left unread and `body` keeps what
        // it held. A 300 names its target in the body, which therefore has to be read first.
        if (!redirect307) {
            readBody(in, body);
            timedOut();
        }
        if (redirect307 || status == Poco::Net::HTTPResponse::HTTP_MULTIPLE_CHOICES) {
            bool ok = true;
            redirection = redirectionOf(status, redirect307 ? response.get("Location") : std::string(), redirect307,
                                        body, ok);
            return ok;
        }
        // Statuses below 400 count as success, including those that bring no resource. A 304 gives
        // true here, and getResourceElement() then turns it down because it insists on 200.
        const bool success = status < 400;
        const Poco::Message::Priority priority =
            success ? Poco::Message::PRIO_INFORMATION : Poco::Message::PRIO_ERROR;
        SFW_CLIENT_LOG(priority, sendPrefix << method << " " << uri << " -> " << status << " " << response.getReason());
        SFW_CLIENT_LOG(priority, (success ? ", request content: " : "request content: ") << content << ", ");
        SFW_CLIENT_LOG(priority, "response content: " << body);
        return success;
    } catch (const Poco::Exception& e) {
        SFW_CLIENT_ERROR(sendPrefix << "sending request " << path << ": " << e.displayText());
    } catch (...) {
        SFW_CLIENT_ERROR(sendPrefix << "exception: Error sending request " << path);
    }
    return false;
}

namespace {

// A second redirect is refused: the answer that named it is no result.
bool followOnce(const ClientLib* client, const char* signature, const Poco::URI& redirection,
                const std::function<bool(const std::string&, uint16_t, const std::string&, Poco::URI&)>& send)
{
    const std::string pathAndQuery = redirection.getPathEtc();
    SFW_CLIENT_DEBUG(signature << ": Redirecting to " << redirection.getHost() << ":" << redirection.getPort()
                               << pathAndQuery);
    Poco::URI second;
    if (!send(redirection.getHost(), redirection.getPort(), pathAndQuery.empty() ? "/" : pathAndQuery, second)) {
        return false;
    }
    if (!second.empty()) {
        SFW_CLIENT_ERROR(signature << ": refusing a second redirect to " << second.toString());
        return false;
    }
    (void)client;
    return true;
}

} // namespace

// Without a host the request goes to the service registry, which may answer with a redirect to the
// service concerned.
bool ClientLib::sendRequest(Poco::Net::HTTPResponse& response, std::string& body, const std::string& method,
                            const std::string& uri, const std::string& content) const
{
    return sendRequest(Wexa::ServiceRegistryConnection::ADDRESS, Wexa::ServiceRegistryConnection::PORT, response, body,
                       method, uri, content);
}

bool ClientLib::sendRequest(const std::string& host, uint16_t port, Poco::Net::HTTPResponse& response,
                            std::string& body, const std::string& method, const std::string& uri,
                            const std::string& content) const
{
    Poco::URI redirection;
    if (!sendRequestCore(host, port, response, body, method, uri, content, redirection)) {
        return false;
    }
    if (redirection.empty()) {
        return true;
    }
    // The target gets the same method and content as the first host: a POST answered with 307 is
    // sent again as a POST with its full content.
    return followOnce(this,
                      "bool Wexa::Client::ClientLib::sendRequest(Poco::Net::HTTPResponse&, std::string&, const "
                      "std::string&, const std::string&, const std::string&) const",
                      redirection, [&](const std::string& h, uint16_t p, const std::string& path, Poco::URI& next) {
                          Poco::Net::HTTPResponse second;
                          const bool ok = sendRequestCore(h, p, second, body, method, path, content, next);
                          // Taken over on failure as well. If the target answers 404, the caller
                          // finds that 404 in `response` and not the redirect that led there.
                          response = second;
                          return ok;
                      });
}

// Gives the parsed object of a 200 answer or null. Failed requests, other statuses, invalid JSON,
// JSON that is no object and an empty object all end in null, so callers cannot tell them apart
// except in the log.
Poco::JSON::Object::Ptr ClientLib::getResourceElement(const std::string& uri) const
{
    Poco::Net::HTTPResponse response;
    std::string body;
    if (!sendRequest(response, body, Poco::Net::HTTPRequest::HTTP_GET, uri, std::string())) {
        return nullptr;
    }
    if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK) {
        SFW_CLIENT_ERROR("getObject: ! HTTP_OK");
        return nullptr;
    }
    try {
        // Has to come before the parser: a bare 0x1e outside a string is not valid JSON.
        cleanJsonString(body);
        Poco::JSON::Parser parser;
        const Poco::Dynamic::Var parsed = parser.parse(body);
        const Poco::JSON::Object::Ptr object = parsed.extract<Poco::JSON::Object::Ptr>();
        if (object.isNull() || object->size() == 0) {
            SFW_CLIENT_ERROR("getObject: error parsing JSON: " << body);
            return nullptr;
        }
        return object;
    } catch (const Poco::Exception& e) {
        SFW_CLIENT_ERROR("Poco::JSON::Object::Ptr Wexa::Client::ClientLib::getResourceElement(const std::string&) "
                         "const - exception: "
                         << e.displayText());
    } catch (...) {
    }
    return nullptr;
}

// Asks the service to filter by name, then picks the exact match from the answer. Null means
// either that the request failed or that no element has this name.
Poco::JSON::Object::Ptr ClientLib::findElementByName(const std::string& resource, const std::string& name) const
{
    static const char* const signature =
        "Poco::JSON::Object::Ptr Wexa::Client::ClientLib::findElementByName(const std::string&, const std::string&) "
        "const";
    // The name is a query value: "&", "#", "=" and the like must not end it,
    // so it goes percent-encoded. The services read "%" as a wildcard and ","
    // as a list of names, and offer no escape for either: what they answer
    // is narrowed to the element of exactly this name below.
    std::string encodedName;
    // Poco also encodes "%" itself, so "a&b%" becomes "a%26b%25". createQuery() adds the filter
    // unchanged, which is why the encoding is done here.
    Poco::URI::encode(name, "&#+=?;/:@!$'()*,[]", encodedName);
    const std::string query =
        createQuery(resource, std::string(), 0, Wexa::Data::XObjectBase::KEY_NAME + "=" + encodedName);
    const Poco::JSON::Object::Ptr answer = getResourceElement(query);
    if (answer.isNull()) {
        SFW_CLIENT_WARNING(signature << ": error getting element for " << resource << " " << name);
        return nullptr;
    }
    try {
        const Poco::JSON::Array::Ptr data = answer->getArray(Wexa::Command::ResponseObject::FIELD_DATA);
        Poco::JSON::Object::Ptr first;
        // Stops at the first exact match. For the name "a%" a service may answer with "ab" and
        // "a%"; the first is passed over and the second returned. A missing data array skips the
        // loop and leaves `first` null.
        for (size_t i = 0; data && i < data->size() && first.isNull(); ++i) {
            const Poco::JSON::Object::Ptr candidate = data->getObject(static_cast<unsigned>(i));
            if (candidate && candidate->has(Wexa::Data::XObjectBase::KEY_NAME) &&
                candidate->get(Wexa::Data::XObjectBase::KEY_NAME).isString() &&
                candidate->getValue<std::string>(Wexa::Data::XObjectBase::KEY_NAME) == name) {
                first = candidate;
            }
        }
        if (first.isNull()) {
            SFW_CLIENT_INFO("findElementByName: returned nullptr");
            return nullptr;
        }
        SFW_CLIENT_INFO("findElementByName: returned " << first->getValue<std::string>(Wexa::Data::XObjectBase::KEY_URI));
        return first;
    } catch (const Poco::Exception& e) {
        // Reached, for example, when an entry cannot be converted; the caller gets null, as for an
        // element that was not found.
        SFW_CLIENT_ERROR(signature << " - exception: " << e.displayText());
        SFW_CLIENT_INFO("findElementByName: returned nullptr");
    } catch (...) {
    }
    return nullptr;
}

} // namespace Wexa::Client
