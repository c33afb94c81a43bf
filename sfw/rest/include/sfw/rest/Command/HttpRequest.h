#ifndef SFW_REST_COMMAND_HTTPREQUEST_H
#define SFW_REST_COMMAND_HTTPREQUEST_H

// A framework REST request as it arrives over HTTP: the request base built
// from the target, the method, and the body, read once at construction
// (through the content decoder when one is given). The body is bounded,
// also after inflating: a larger one is not kept and the request reports
// 413; a POST or PUT with neither a length nor chunked transfer coding
// reports 411 and nothing is read. The body is read within a deadline (30 s
// from the construction by default): a body still coming then reports 408,
// one that stopped short of its length (the peer went) 400; neither is
// ever handed on as the body. A target that cannot be decoded makes an
// invalid request (400), never an exception.

#include "sfw/rest/Command/RequestBase.h"

#include <Poco/JSON/Object.h>
#include <Poco/Net/HTTPResponse.h>

#include <chrono>
#include <cstdint>
#include <ios>
#include <string>

namespace Poco {
namespace Net {
class HTTPServerRequest;
}
}  // namespace Poco

namespace Wexa {
namespace Net {
class HTTPEncoderDecoder;
}

namespace Command {

class HttpRequest : public RequestBase {
public:
    enum RequestType : uint32_t { UNSUPPORTED = 0, GET = 1, HEAD = 2, POST = 3, PUT = 4, DELETE = 5 };
    enum BodyState : uint32_t {
        BODY_NONE = 0,
        BODY_READ = 1,
        BODY_TOO_LARGE = 2,
        BODY_LENGTH_REQUIRED = 3,
        BODY_UNREADABLE = 4,
        BODY_ENCODING_UNSUPPORTED = 5,
        BODY_LATE = 6,
        BODY_INCOMPLETE = 7
    };
    using Clock = std::chrono::steady_clock;

    static constexpr std::streamsize defaultMaxBodyBytes = 16 * 1024 * 1024;
    // The time a body has, from the construction (its head is in) to its end.
    static constexpr std::chrono::seconds defaultBodyTimeout{30};

    explicit HttpRequest(Poco::Net::HTTPServerRequest& request, std::streamsize maxBodyBytes = defaultMaxBodyBytes,
                         Clock::time_point bodyDeadline = Clock::now() + defaultBodyTimeout);
    HttpRequest(Poco::Net::HTTPServerRequest& request, Net::HTTPEncoderDecoder& encoder,
                std::streamsize maxBodyBytes = defaultMaxBodyBytes,
                Clock::time_point bodyDeadline = Clock::now() + defaultBodyTimeout);
    ~HttpRequest() override = default;
    HttpRequest(const HttpRequest&) = delete;
    HttpRequest& operator=(const HttpRequest&) = delete;

    RequestType getType() const { return m_type; }
    // The target as received, not decoded.
    const std::string& getUrl() const;
    const Poco::Net::HTTPServerRequest& getHttpRequest() const { return m_httpRequest; }

    bool hasMessage() const { return !m_message.empty(); }
    const std::string& getMessage() const { return m_message; }
    bool hasContentLength() const;
    std::streamsize getContentLength() const;

    BodyState getBodyState() const { return m_bodyState; }
    // 200 when the body (if any) was taken; else the status to answer:
    // 413, 411, 400 for a body that cannot be decoded or stopped short, 415
    // for a coding that is not supported, 408 for a body not in by its
    // deadline.
    Poco::Net::HTTPResponse::HTTPStatus getBodyStatus() const;

    // The body as a JSON object; null when it is empty or no JSON object.
    Poco::JSON::Object::Ptr asJson() const;

private:
    void initRequestType();
    void readHttpServerRequestContent(Net::HTTPEncoderDecoder* encoder, std::streamsize maxBodyBytes,
                                      Clock::time_point bodyDeadline);

    std::string m_message;
    RequestType m_type = UNSUPPORTED;
    BodyState m_bodyState = BODY_NONE;
    Poco::Net::HTTPServerRequest& m_httpRequest;
};

}  // namespace Command
}  // namespace Wexa

#endif
