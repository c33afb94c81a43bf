#pragma once

// The HTTP side of a small framework service for the tests: every request
// goes through the CORS handler first; "/who" reports the client record
// (asking the host), "/body" answers a fixed body with its entity tag and
// the negotiated coding, "/upload" reads a (possibly compressed) body and
// answers its inflated length, 413 beyond the bound, 415 for an unknown
// coding, "/large" and "/huge" stream `largeBodyBytes` and `hugeBodyBytes`.
// Anything else gets "hello".

#include <sstream>
#include <limits>
#include <string>

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/StreamCopier.h>

#include <sfw/util/ApplicationServices.h>

#include "ClientConnectionManager.h"
#include "Http/CorsRequestHandler.h"
#include "Http/HTTPCacheHandler.h"
#include "Http/HTTPEncoderDecoder.h"

namespace sfw_comm_test {

inline const std::string fixedBody = "{\"service\":\"test\",\"values\":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16]}";
inline constexpr std::streamsize uploadBound = 1024 * 1024;
inline constexpr Poco::Int64 largeBodyBytes = 16 * 1024 * 1024;
inline constexpr Poco::Int64 hugeBodyBytes = Poco::Int64(1) << 30;

inline Wexa::Net::CorsRequestHandler& testCors()
{
    static Wexa::Net::CorsRequestHandler cors = [] {
        Wexa::Net::CorsRequestHandler c;
        c.setAllowedOrigin("http://listed.example");
        c.setAllowedMethods({"GET", "POST"});
        c.addAllowedHeader("X-B");
        c.addAllowedHeader("X-C");
        c.setAllowedCredentials(true);
        return c;
    }();
    return cors;
}

// With its length, so that the connection stays open for the next request.
inline void reply(Poco::Net::HTTPServerResponse& response, const std::string& text)
{
    response.setContentLength(static_cast<std::streamsize>(text.size()));
    response.send() << text;
}

class TestHandler : public Poco::Net::HTTPRequestHandler {
public:
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override
    {
        if (!testCors().handleRequest(request, response)) {
            return;
        }
        const std::string& uri = request.getURI();
        if (uri == "/who") {
            Wexa::Net::ClientConnectionInformation info;
            auto manager = ApplicationServices::getService<Wexa::Net::ClientConnectionManager>();
            const bool found =
                !manager.isNull() && manager->getClientInfo(request.clientAddress(), request.serverAddress(), info);
            reply(response, found ? "user=" + info.username + " swid=" + info.swid : std::string("none"));
            return;
        }
        if (uri == "/body") {
            if (Wexa::Net::HTTPCacheHandler::handleRequest(request, response, fixedBody) ==
                Wexa::Net::HTTPCacheHandler::CONTENT_UNCHANGED) {
                response.setContentLength(0);
                response.send();
                return;
            }
            Wexa::Net::HTTPEncoderDecoder coder(request, response);
            response.setChunkedTransferEncoding(true);
            std::ostream& out = coder.getOutputStream(response.send());
            out << fixedBody;
            coder.close();
            return;
        }
        if (uri == "/upload") {
            Wexa::Net::HTTPEncoderDecoder coder(request, response, uploadBound);
            if (!coder.isRequestEncodingSupported()) {
                response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_UNSUPPORTEDMEDIATYPE);
                response.setContentLength(0);
                response.send();
                return;
            }
            std::string body;
            try {
                Poco::StreamCopier::copyToString(coder.getInputStream(request.stream()), body);
            } catch (const Wexa::Net::InflatedBodyTooLargeException&) {
                // The rest of the (small) compressed body is read first: a
                // close with unread bytes resets the connection, and the
                // client could lose the answer.
                request.stream().ignore(std::numeric_limits<std::streamsize>::max());
                response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_REQUEST_ENTITY_TOO_LARGE);
                response.setKeepAlive(false);
                response.setContentLength(0);
                response.send();
                return;
            } catch (const Poco::Exception&) {
                response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_BAD_REQUEST);
                response.setKeepAlive(false);
                response.setContentLength(0);
                response.send();
                return;
            }
            reply(response, std::to_string(body.size()));
            return;
        }
        if (uri == "/large" || uri == "/huge") {
            // Streamed, larger than any socket buffers between the two ends.
            const Poco::Int64 length = uri == "/large" ? largeBodyBytes : hugeBodyBytes;
            response.setContentLength64(length);
            std::ostream& out = response.send();
            const std::string block(64 * 1024, 'L');
            for (Poco::Int64 left = length; left > 0 && out; left -= static_cast<Poco::Int64>(block.size())) {
                out.write(block.data(), static_cast<std::streamsize>(block.size()));
            }
            return;
        }
        reply(response, "hello");
    }
};

class TestHandlerFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override
    {
        return new TestHandler;
    }
};

} // namespace sfw_comm_test
