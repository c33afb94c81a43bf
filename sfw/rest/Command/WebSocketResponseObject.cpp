#include "sfw/rest/Command/WebSocketResponseObject.h"

#include "JsonText.h"
#include "RestLog.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Parser.h>

#include <sstream>

namespace Wexa {
namespace Command {

const WebSocketResponseObject::Type WebSocketResponseObject::TYPE_SUBSCRIBE = "subscribe";
const WebSocketResponseObject::Type WebSocketResponseObject::TYPE_UNSUBSCRIBE = "unsubscribe";
const WebSocketResponseObject::Type WebSocketResponseObject::TYPE_DATA = "data";
const WebSocketResponseObject::Type WebSocketResponseObject::TYPE_ERROR = "error";

namespace {

struct ErrorText {
    Poco::UInt16 code;
    const char* message;
};

ErrorText errorText(WebSocketResponseObject::RequestError error)
{
    switch (error) {
    case WebSocketResponseObject::alreadyConnected:
        throw Poco::NotImplementedException("websocket::sendError alreadyConnected");
    case WebSocketResponseObject::notARootURL:
        throw Poco::NotImplementedException("websocket::sendError notARootURL");
    case WebSocketResponseObject::badData:
        return {400, "Bad subscription."};
    case WebSocketResponseObject::invalideSubscriptionExpansionLevel:
        return {400, "Expand is only allowed on elements with the maximum expand level 3. For service or resource "
                     "the expand is restricted to level 0."};
    case WebSocketResponseObject::unableToUnsubscribe:
        return {404, "There was no subscription to unsubscribe."};
    default:
        return {400, "No data"};
    }
}

std::string memberText(const Poco::JSON::Object& object, const std::string& name)
{
    const Poco::Dynamic::Var value = object.get(name);
    if (value.isEmpty()) {
        return {};
    }
    std::ostringstream out;
    if (const auto nested = sfw_rest::objectOf(value)) {
        nested->stringify(out, 2);
        return out.str();
    }
    if (const auto array = sfw_rest::arrayOf(value)) {
        array->stringify(out, 2);
        return out.str();
    }
    return value.convert<std::string>();
}

}  // namespace

WebSocketResponseObject::WebSocketResponseObject(const WebSocketRequestObject& request) : m_isValid(true)
{
    setType(request.getType());
    setEvent(request.getEvent());
    setStatus(STATUS_OK);
}

WebSocketResponseObject::WebSocketResponseObject(const WebSocketRequestObject& request,
                                                 const Poco::JSON::Array::Ptr& data)
    : ResponseObject(data), m_isValid(true)
{
    setStatus(STATUS_OK);
    setEvent(request.getEvent());
}

WebSocketResponseObject::WebSocketResponseObject(const WebSocketRequestObject& request, Poco::UInt16 code,
                                                 const std::string& message)
    : m_isValid(true)
{
    setType(TYPE_ERROR);
    JSONObject->set(FIELD_ERROR_CODE, code);
    setEvent(request.getEvent());
    setMessage(message);
    setStatus(STATUS_NONE);
}

WebSocketResponseObject::WebSocketResponseObject(const WebSocketRequestObject& request, RequestError error,
                                                 const std::string& detail)
    : WebSocketResponseObject(request, errorText(error).code, errorText(error).message)
{
    // The client's request, answered with this: it sends as many as it likes.
    SFW_REST_LOG(Poco::Message::PRIO_DEBUG, errorText(error).message + detail);
}

WebSocketResponseObject WebSocketResponseObject::fromJsonString(const std::string& text)
{
    WebSocketResponseObject result;
    if (text.empty()) {
        return result;
    }
    try {
        const Poco::Dynamic::Var parsed = Poco::JSON::Parser().parse(text);
        if (parsed.type() == typeid(Poco::JSON::Object::Ptr)) {
            const auto object = parsed.extract<Poco::JSON::Object::Ptr>();
            if (object && object->size() > 0) {
                result.copy(object.get());
                result.m_isValid = true;
                return result;
            }
        }
    } catch (const std::exception&) {
    }
    // The text itself is not logged: it may carry data and credentials.
    SFW_REST_LOG(Poco::Message::PRIO_ERROR,
                 "The data of " + std::to_string(text.size()) + " bytes is not valid for json parsing");
    return WebSocketResponseObject();
}

void WebSocketResponseObject::setType(const Type& type)
{
    JSONObject->set(WebSocketRequestObject::FIELD_TYPE, type);
    if (type == TYPE_DATA) {
        setTimeStamp();
    }
}

void WebSocketResponseObject::setEvent(Poco::URI uri)
{
    JSONObject->set(WebSocketRequestObject::FIELD_EVENT, uri.toString());
}

void WebSocketResponseObject::setMessage(const std::string& message)
{
    JSONObject->set(FIELD_MESSAGE, message);
}

void WebSocketResponseObject::setData(const ResponseObject* source)
{
    if (source == nullptr) {
        throw Poco::NullPointerException("Invalid response object");
    }
    if (!source->hasData()) {
        return;
    }
    if (const auto object = source->getDataAsJsonObject()) {
        JSONObject->set(FIELD_DATA, object);
    } else if (const auto array = source->getDataAsJsonArray()) {
        JSONObject->set(FIELD_DATA, array);
    } else {
        throw Poco::BugcheckException("Invalid response object");
    }
    setType(TYPE_DATA);
}

void WebSocketResponseObject::setError(Poco::Net::HTTPResponse::HTTPStatus status, const std::string& message)
{
    setErrorStatus(status, message);
    setType(WebSocketRequestObject::FIELD_ERROR);
    JSONObject->remove(FIELD_STATUS);
    JSONObject->remove(FIELD_TIMESTAMP);
}

void WebSocketResponseObject::resetPagingObject()
{
    JSONObject->remove(FIELD_PAGING);
}

std::string WebSocketResponseObject::getType() const
{
    return JSONObject->get(WebSocketRequestObject::FIELD_TYPE).convert<std::string>();
}

Poco::URI WebSocketResponseObject::getEvent() const
{
    return Poco::URI(JSONObject->get(WebSocketRequestObject::FIELD_EVENT).convert<std::string>());
}

int64_t WebSocketResponseObject::getTimestamp() const
{
    return JSONObject->get(FIELD_TIMESTAMP).convert<Poco::Int64>();
}

std::string WebSocketResponseObject::getData() const
{
    return memberText(*JSONObject, FIELD_DATA);
}

std::string WebSocketResponseObject::getMessage() const
{
    return memberText(*JSONObject, FIELD_MESSAGE);
}

std::string WebSocketResponseObject::toJsonString() const
{
    return sfw_rest::compactJson(*JSONObject);
}

}  // namespace Command
}  // namespace Wexa
