#ifndef SFW_REST_COMMAND_WEBSOCKETRESPONSEOBJECT_H
#define SFW_REST_COMMAND_WEBSOCKETRESPONSEOBJECT_H

// What a framework service sends to a websocket client: acknowledgements
// ("type", "event", "status"), data updates ("data", "timestamp") and
// errors ("type" "error", "code", "message", no "status"), written as
// compact JSON in name order.

#include "sfw/rest/Command/ResponseObject.h"
#include "sfw/rest/Command/WebSocketRequestObject.h"

#include <Poco/Net/HTTPResponse.h>
#include <Poco/Types.h>
#include <Poco/URI.h>

#include <cstdint>
#include <string>

namespace Wexa {
namespace Command {

class WebSocketResponseObject : public ResponseObject {
public:
    using Type = WebSocketRequestObject::Type;

    enum RequestError : int32_t {
        alreadyConnected = 0,
        notARootURL = 1,
        noData = 2,
        badData = 3,
        invalideSubscriptionExpansionLevel = 4,
        unableToUnsubscribe = 5
    };

    static const Type TYPE_SUBSCRIBE;
    static const Type TYPE_UNSUBSCRIBE;
    static const Type TYPE_DATA;
    static const Type TYPE_ERROR;

    explicit WebSocketResponseObject(const WebSocketRequestObject& request);
    WebSocketResponseObject(const WebSocketRequestObject& request, const Poco::JSON::Array::Ptr& data);
    WebSocketResponseObject(const WebSocketRequestObject& request, Poco::UInt16 code, const std::string& message);
    // The detail goes to the warning line only. alreadyConnected and
    // notARootURL cannot be answered: Poco::NotImplementedException.
    WebSocketResponseObject(const WebSocketRequestObject& request, RequestError error, const std::string& detail);
    WebSocketResponseObject(const WebSocketResponseObject&) = default;
    WebSocketResponseObject& operator=(const WebSocketResponseObject&) = default;
    ~WebSocketResponseObject() override = default;

    // Not valid for empty text or anything but a non-empty JSON object;
    // never throws.
    static WebSocketResponseObject fromJsonString(const std::string& text);

    void setType(const Type& type);
    void setEvent(Poco::URI uri);
    void setMessage(const std::string& message);
    void setData(const ResponseObject* source);
    using ResponseObject::setData;
    void setError(Poco::Net::HTTPResponse::HTTPStatus status, const std::string& message);
    void resetPagingObject();

    std::string getType() const;
    Poco::URI getEvent() const;
    int64_t getTimestamp() const;
    std::string getData() const;
    std::string getMessage() const;
    bool isValid() const { return m_isValid; }
    std::string toJsonString() const;

protected:
    WebSocketResponseObject() = default;

private:
    bool m_isValid = false;
};

}  // namespace Command
}  // namespace Wexa

#endif
