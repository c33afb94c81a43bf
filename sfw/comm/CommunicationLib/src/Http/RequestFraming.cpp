#include "Http/RequestFraming.h"

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/String.h>

#include "CommLog.h"
#include "ServerSocketImpl.h"

namespace Wexa::Net {
namespace {

using Poco::Net::HTTPResponse;

bool isTokenChar(unsigned char c)
{
    if (std::isalnum(c) != 0) {
        return true;
    }
    switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~': return true;
    default: return false;
    }
}

bool isToken(const std::string& text)
{
    if (text.empty()) {
        return false;
    }
    for (const char c : text) {
        if (!isTokenChar(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

bool isDigits(const std::string& text)
{
    if (text.empty()) {
        return false;
    }
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// The codings of every Transfer-Encoding line in order, lower case, without parameters.
std::vector<std::string> codingsOf(const std::vector<std::string>& values)
{
    std::vector<std::string> codings;
    for (const std::string& value : values) {
        std::size_t start = 0;
        for (;;) {
            const std::size_t comma = value.find(',', start);
            std::string coding = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            const std::size_t semicolon = coding.find(';');
            if (semicolon != std::string::npos) {
                coding.erase(semicolon);
            }
            coding = Poco::toLower(Poco::trim(coding));
            if (!coding.empty()) {
                codings.push_back(coding);
            }
            if (comma == std::string::npos) {
                break;
            }
            start = comma + 1;
        }
    }
    return codings;
}

class RefusingHandler : public Poco::Net::HTTPRequestHandler {
public:
    explicit RefusingHandler(int status) : m_status(status) {}
    void handleRequest(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response) override
    {
        // The request's own version text is never echoed.
        response.setVersion(Poco::Net::HTTPMessage::HTTP_1_1);
        response.setStatusAndReason(static_cast<HTTPResponse::HTTPStatus>(m_status));
        response.setKeepAlive(false);
        response.setContentLength(0);
        response.send();
    }

private:
    const int m_status;
};

// The framework's connection socket under a request, if it is one.
ServerSocketImpl* connectionOf(const Poco::Net::HTTPServerRequest& request)
{
    auto* impl = dynamic_cast<const Poco::Net::HTTPServerRequestImpl*>(&request);
    if (impl == nullptr) {
        return nullptr;
    }
    return dynamic_cast<ServerSocketImpl*>(const_cast<Poco::Net::HTTPServerRequestImpl*>(impl)->socket().impl());
}

// Runs the service's handler, then makes sure the body is not left for the
// next request's parser.
class FramedHandler : public Poco::Net::HTTPRequestHandler {
public:
    explicit FramedHandler(Poco::Net::HTTPRequestHandler* inner) : m_inner(inner) {}
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override
    {
        m_inner->handleRequest(request, response);
        if (response.getStatus() == HTTPResponse::HTTP_SWITCHING_PROTOCOLS) {
            return; // the connection is a websocket now; its bytes are not ours
        }
        ServerSocketImpl* socket = connectionOf(request);
        if (socket != nullptr && socket->answerFailed()) {
            // The failed write ends no handler (Poco's stream swallows it,
            // a service's handler catches it), and Poco's server would go
            // on with every request the peer had pipelined, long after the
            // peer went.
            SFW_COMM_DEBUG("Answer to " << request.clientAddress().toString()
                                        << " not delivered; the connection is closed.");
            response.setKeepAlive(false);
            return;
        }
        if (request.getChunkedTransferEncoding()) {
            response.setKeepAlive(false);
            return;
        }
        if (!response.getKeepAlive()) {
            // It closes after this answer anyway: nothing to wait for, not
            // even the next byte of a body that comes too slowly.
            return;
        }
        if (request.hasContentLength() && request.getContentLength64() > 0 &&
            request.stream().peek() != std::char_traits<char>::eof()) {
            SFW_COMM_DEBUG("Request body of " << request.clientAddress().toString()
                                              << " not read by its handler; the connection is closed.");
            response.setKeepAlive(false);
            return;
        }
        if (socket != nullptr) {
            // What the peer sends next is a request head, whose time counts from its first byte.
            socket->awaitNextHead();
        }
    }

private:
    std::unique_ptr<Poco::Net::HTTPRequestHandler> m_inner;
};

} // namespace

int checkRequestFraming(const Poco::Net::HTTPServerRequest& request)
{
    const std::string& version = request.getVersion();
    const bool http10 = version == Poco::Net::HTTPMessage::HTTP_1_0;
    if (!http10 && version != Poco::Net::HTTPMessage::HTTP_1_1) {
        return HTTPResponse::HTTP_VERSION_NOT_SUPPORTED;
    }
    std::size_t hosts = 0;
    std::vector<std::string> lengths;
    std::vector<std::string> transferEncodings;
    for (const auto& field : request) {
        if (!isToken(field.first)) {
            return HTTPResponse::HTTP_BAD_REQUEST; // "X-Test : 1" and the like
        }
        if (Poco::icompare(field.first, "Host") == 0) {
            ++hosts;
        } else if (Poco::icompare(field.first, "Content-Length") == 0) {
            lengths.push_back(field.second);
        } else if (Poco::icompare(field.first, "Transfer-Encoding") == 0) {
            transferEncodings.push_back(field.second);
        }
    }
    if (hosts > 1 || (hosts == 0 && !http10)) {
        return HTTPResponse::HTTP_BAD_REQUEST;
    }
    if (lengths.size() > 1 || (lengths.size() == 1 && (!isDigits(lengths.front()) || lengths.front().size() > 18))) {
        return HTTPResponse::HTTP_BAD_REQUEST;
    }
    if (!transferEncodings.empty()) {
        const std::vector<std::string> codings = codingsOf(transferEncodings);
        if (!lengths.empty() || http10 || codings.empty() || codings.back() != "chunked") {
            return HTTPResponse::HTTP_BAD_REQUEST;
        }
        // Poco decodes chunked alone; any other coding would be read to the end of the connection.
        if (codings.size() != 1 || transferEncodings.size() != 1 ||
            Poco::icompare(Poco::trim(transferEncodings.front()), "chunked") != 0) {
            return HTTPResponse::HTTP_NOT_IMPLEMENTED;
        }
    }
    // An upgrade's bytes after the head are the new protocol's: a body there is a smuggled frame.
    if (request.has("Upgrade") && (!transferEncodings.empty() || (!lengths.empty() && lengths.front() != "0"))) {
        return HTTPResponse::HTTP_BAD_REQUEST;
    }
    return 0;
}

FramedRequestHandlerFactory::FramedRequestHandlerFactory(Poco::Net::HTTPRequestHandlerFactory::Ptr inner)
    : m_inner(std::move(inner))
{
}

Poco::Net::HTTPRequestHandler* FramedRequestHandlerFactory::createRequestHandler(
    const Poco::Net::HTTPServerRequest& request)
{
    if (ServerSocketImpl* socket = connectionOf(request)) {
        socket->headReceived(request.has("Upgrade"));
    }
    const int refusal = checkRequestFraming(request);
    if (refusal != 0) {
        SFW_COMM_PACED(m_refusalPace, Poco::Message::PRIO_WARNING,
                       "Request from " << request.clientAddress().toString() << " refused with " << refusal
                                       << ": its framing is not sound.");
        return new RefusingHandler(refusal);
    }
    Poco::Net::HTTPRequestHandler* inner = m_inner->createRequestHandler(request);
    if (inner == nullptr) {
        return nullptr;
    }
    return new FramedHandler(inner);
}

} // namespace Wexa::Net
