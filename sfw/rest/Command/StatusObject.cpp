#include "sfw/rest/Command/StatusObject.h"

namespace Wexa {
namespace Command {

const StatusObject::JsonFieldName StatusObject::FIELD_STATUS = "status";
const StatusObject::JsonFieldName StatusObject::FIELD_MESSAGE = "message";
const StatusObject::JsonFieldName StatusObject::FIELD_ERROR_CODE = "code";
const StatusObject::StatusCode StatusObject::STATUS_OK = "ok";
const StatusObject::StatusCode StatusObject::STATUS_ERROR = "error";
const StatusObject::StatusCode StatusObject::STATUS_NONE = "";

StatusObject::StatusObject() : JSONObject(new Poco::JSON::Object)
{
    setStatus(STATUS_OK);
}

StatusObject::StatusObject(int code, const std::string& message) : JSONObject(new Poco::JSON::Object)
{
    setErrorStatus(code, message);
}

void StatusObject::setStatus(const StatusCode& status)
{
    if (status.empty()) {
        JSONObject->remove(FIELD_STATUS);
    } else {
        JSONObject->set(FIELD_STATUS, status);
    }
}

void StatusObject::setErrorStatus(int code, const std::string& message)
{
    setStatus(STATUS_ERROR);
    JSONObject->set(FIELD_MESSAGE, message);
    JSONObject->set(FIELD_ERROR_CODE, code);
}

void StatusObject::setErrorStatus(AdditionalJsonErrorCodes code, const std::string& message)
{
    setErrorStatus(static_cast<int>(code), message);
}

void StatusObject::setErrorStatus(Poco::Net::HTTPResponse::HTTPStatus code, const std::string& message)
{
    setErrorStatus(static_cast<int>(code), message);
}

StatusObject::StatusCode StatusObject::getStatus() const
{
    const Poco::Dynamic::Var status = JSONObject->get(FIELD_STATUS);
    if (status.isEmpty()) {
        return STATUS_NONE;
    }
    return status.extract<std::string>();
}

}  // namespace Command
}  // namespace Wexa
