#ifndef SFW_REST_COMMAND_HTTPRESPONSE_H
#define SFW_REST_COMMAND_HTTPRESPONSE_H

// The answer a framework service prepares for one HTTP request: status, a
// JSON or text body with its content type, and "Location" for 201. `send`
// encodes the body into memory (compressed when the client asked) and
// hands it to the server in one piece with its length. Trace lines name the
// headers ("Authorization" masked) and the body's size, never its bytes.

#include "sfw/rest/Command/ResponseObject.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/Net/HTTPResponse.h>

#include <sstream>
#include <string>

namespace Poco {
namespace Net {
class HTTPServerResponse;
}
}  // namespace Poco

namespace Wexa {
namespace Net {
class HTTPEncoderDecoder;
}

namespace Util {

// An output stream whose written bytes can be read in place.
class AccessibleStringStream : public std::ostream {
public:
    AccessibleStringStream() : std::ostream(&m_buffer) {}
    ~AccessibleStringStream() override = default;

    const char* getBuffer() const { return m_buffer.data(); }
    size_t size() const { return m_buffer.size(); }

private:
    class AccessibleStringBuf : public std::stringbuf {
    public:
        const char* data() const { return pbase(); }
        size_t size() const { return static_cast<size_t>(pptr() - pbase()); }
    };
    AccessibleStringBuf m_buffer;
};

}  // namespace Util

std::string getDefaultMessage(Poco::Net::HTTPResponse::HTTPStatus status);

namespace Command {

class HttpResponse {
public:
    using HTTPStatus = Poco::Net::HTTPResponse::HTTPStatus;

    static const std::string MIME_JSON;

    HttpResponse() = default;
    explicit HttpResponse(HTTPStatus status);
    HttpResponse(HTTPStatus status, const ResponseObject& response);

    void setStatus(HTTPStatus status) { m_status = status; }
    HTTPStatus getStatus() const { return m_status; }
    const std::string& getMimetype() const { return m_mimetype; }
    void setMimetype(const std::string& mimetype) { m_mimetype = mimetype; }
    const std::string& getLocation() const { return m_location; }
    void setLocation(const std::string& location) { m_location = location; }

    bool isSuccess() const { return isSuccess(m_status); }
    // 200, 201 and 202 only.
    static bool isSuccess(HTTPStatus status);

    void setDataFromText(const std::string& text, const std::string& mimetype);
    void setDataFromObject(const Poco::JSON::Object::Ptr& object);
    void setDataFromObject(const ResponseObject& response);
    void setDataFromObject(const ResponseObject* response);
    void setDataFromArray(const Poco::JSON::Array::Ptr& array, const Poco::JSON::Object::Ptr& paging);

    bool hasContent() const { return hasJsonContent() || hasTextContent(); }
    bool hasJsonContent() const { return !m_jsonMsg.isNull(); }
    bool hasTextContent() const { return !m_textMsg.empty(); }
    const std::string& getText() const;
    Poco::JSON::Object::Ptr getJson() const;
    void clearData();

    // With `skipContent` (HEAD) only the headers go, with the length the
    // body would have had.
    void send(Poco::Net::HTTPServerResponse& response, Net::HTTPEncoderDecoder& httpContentStreaming,
              bool skipContent) const;

    static HttpResponse createStatusOk(HTTPStatus status);
    static HttpResponse createError(HTTPStatus status, int code, const std::string& message);
    static HttpResponse createError(HTTPStatus status, const std::string& message);

private:
    HTTPStatus m_status = Poco::Net::HTTPResponse::HTTP_OK;
    std::string m_mimetype;
    std::string m_location;
    Poco::JSON::Object::Ptr m_jsonMsg;
    std::string m_textMsg;
};

}  // namespace Command
}  // namespace Wexa

#endif
