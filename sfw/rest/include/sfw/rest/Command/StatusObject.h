#ifndef SFW_REST_COMMAND_STATUSOBJECT_H
#define SFW_REST_COMMAND_STATUSOBJECT_H

// The envelope of every framework answer: one JSON object (members written
// in name order) with "status", and "code" and "message" on failure. Copies
// of a StatusObject share the object.

#include <Poco/JSON/Object.h>
#include <Poco/Net/HTTPResponse.h>

#include <string>

namespace Wexa {
namespace Command {

class StatusObject {
public:
    using StatusCode = std::string;
    using JsonFieldName = std::string;

    enum AdditionalJsonErrorCodes {
        syntax_error = 400,
        access_denied = 403,
        subscription_uri_invalid = 404,
        gone = 410,
        maximum_number_of_event_subscriptions_reached = 503
    };

    static const JsonFieldName FIELD_STATUS;
    static const JsonFieldName FIELD_MESSAGE;
    static const JsonFieldName FIELD_ERROR_CODE;
    static const StatusCode STATUS_OK;
    static const StatusCode STATUS_ERROR;
    static const StatusCode STATUS_NONE;

    StatusObject();
    StatusObject(int code, const std::string& message);
    virtual ~StatusObject() = default;

    // The empty status removes the member.
    void setStatus(const StatusCode& status);
    void setErrorStatus(int code, const std::string& message);
    void setErrorStatus(AdditionalJsonErrorCodes code, const std::string& message);
    void setErrorStatus(Poco::Net::HTTPResponse::HTTPStatus code, const std::string& message);
    StatusCode getStatus() const;

    Poco::JSON::Object::Ptr getObject() const { return JSONObject; }

protected:
    Poco::JSON::Object::Ptr JSONObject;
};

}  // namespace Command
}  // namespace Wexa

#endif
