#include "sfw/rest/Command/WebSocketRequestObject.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Parser.h>

#include <limits>

namespace Wexa {

const milliseconds DEFAULT_INTERVAL_MS = 0;
const milliseconds DEFAULT_UPDATELIMT_MS = 30;
const milliseconds MAX_INTERVAL_MS = 24 * 60 * 60 * 1000;

namespace Command {

const WebSocketRequestObject::Type WebSocketRequestObject::TYPE_SUBSCRIBE = "subscribe";
const WebSocketRequestObject::Type WebSocketRequestObject::TYPE_UNSUBSCRIBE = "unsubscribe";
const WebSocketRequestObject::Type WebSocketRequestObject::TYPE_DATA = "data";
const WebSocketRequestObject::JsonFieldName WebSocketRequestObject::FIELD_TYPE = "type";
const WebSocketRequestObject::JsonFieldName WebSocketRequestObject::FIELD_EVENT = "event";
const WebSocketRequestObject::JsonFieldName WebSocketRequestObject::FIELD_SUBSCRIPTION_INTERVAL = "interval";
const WebSocketRequestObject::JsonFieldName WebSocketRequestObject::FIELD_SUBSCRIPTION_UPDATE_LIMIT = "updatelimit";
const WebSocketRequestObject::JsonFieldName WebSocketRequestObject::FIELD_AUTHORIZATION = "Authorization";
const WebSocketRequestObject::JsonFieldName WebSocketRequestObject::FIELD_AUTOSUBSCRIBE = "autosubscribe";
const WebSocketRequestObject::JsonFieldName WebSocketRequestObject::FIELD_DATA = "data";
const WebSocketRequestObject::JsonFieldName WebSocketRequestObject::FIELD_ERROR = "error";

namespace {

// An integer number of milliseconds: negative is a fault, more than a day
// is a day. False for anything that is no integer.
bool readMilliseconds(const Poco::Dynamic::Var& value, Poco::Optional<long>& out)
{
    if (!value.isInteger() || value.isBoolean()) {
        return false;
    }
    if (value.isSigned()) {
        const Poco::Int64 number = value.convert<Poco::Int64>();
        if (number < 0) {
            return false;
        }
        out = static_cast<long>(std::min<Poco::Int64>(number, MAX_INTERVAL_MS));
    } else {
        const Poco::UInt64 number = value.convert<Poco::UInt64>();
        out = static_cast<long>(std::min<Poco::UInt64>(number, static_cast<Poco::UInt64>(MAX_INTERVAL_MS)));
    }
    return true;
}

}  // namespace

WebSocketRequestObject::WebSocketRequestObject(const std::string& json)
{
    if (json.empty()) {
        return;
    }
    try {
        const Poco::Dynamic::Var parsed = Poco::JSON::Parser().parse(json);
        if (parsed.type() != typeid(Poco::JSON::Object::Ptr)) {
            return;
        }
        const auto object = parsed.extract<Poco::JSON::Object::Ptr>();
        if (!object || object->size() == 0) {
            return;
        }
        initFromJsonObject(object);
    } catch (const std::exception&) {
        m_isValid = false;
    }
}

WebSocketRequestObject::WebSocketRequestObject(const Poco::JSON::Object::Ptr& json)
{
    initFromJsonObject(json);
}

WebSocketRequestObject::WebSocketRequestObject(const Type& type, const std::string& event,
                                               const Poco::Optional<long>& interval,
                                               const Poco::Optional<long>& updateLimit,
                                               const std::string* authorization, bool autosubscribe)
    : m_data(new Poco::JSON::Object), m_type(type), m_event(event), m_interval(interval), m_updateLimit(updateLimit)
{
    m_isValid = !type.empty() && !event.empty();
    m_data->set(FIELD_TYPE, type);
    m_data->set(FIELD_EVENT, event);
    if (interval.isSpecified()) {
        m_data->set(FIELD_SUBSCRIPTION_INTERVAL, static_cast<Poco::Int64>(interval.value()));
    }
    if (updateLimit.isSpecified()) {
        m_data->set(FIELD_SUBSCRIPTION_UPDATE_LIMIT, static_cast<Poco::Int64>(updateLimit.value()));
    }
    if (authorization != nullptr) {
        m_authorization = *authorization;
        m_data->set(FIELD_AUTHORIZATION, *authorization);
    }
    if (autosubscribe) {
        m_autosubscribe = true;
        m_data->set(FIELD_AUTOSUBSCRIBE, true);
    }
    initializeFromUri(m_event);
}

bool WebSocketRequestObject::hasInterval() const
{
    return m_interval.isSpecified() && m_interval.value() != 0;
}

milliseconds WebSocketRequestObject::getInterval() const
{
    return hasInterval() ? m_interval.value() : DEFAULT_INTERVAL_MS;
}

milliseconds WebSocketRequestObject::getUpdateLimit() const
{
    return m_updateLimit.isSpecified() ? m_updateLimit.value() : DEFAULT_UPDATELIMT_MS;
}

void WebSocketRequestObject::setEvent(const Poco::URI& uri)
{
    m_event = uri;
    if (!m_data) {
        throw Poco::NullPointerException("WebSocketRequestObject without JSON object");
    }
    m_data->set(FIELD_EVENT, uri.toString());
    initializeFromUri(m_event);
}

void WebSocketRequestObject::copyAndInitFromJsonObject(const Poco::JSON::Object& json)
{
    initFromJsonObject(new Poco::JSON::Object(json));
}

void WebSocketRequestObject::initFromJsonObject(const Poco::JSON::Object::Ptr& json)
{
    if (!json) {
        throw Poco::NullPointerException("WebSocketRequestObject without JSON object");
    }
    m_data = json;
    const Poco::Dynamic::Var type = json->get(FIELD_TYPE);
    const Poco::Dynamic::Var event = json->get(FIELD_EVENT);
    const Poco::Dynamic::Var interval = json->get(FIELD_SUBSCRIPTION_INTERVAL);
    const Poco::Dynamic::Var updateLimit = json->get(FIELD_SUBSCRIPTION_UPDATE_LIMIT);
    const Poco::Dynamic::Var authorization = json->get(FIELD_AUTHORIZATION);
    const Poco::Dynamic::Var autosubscribe = json->get(FIELD_AUTOSUBSCRIBE);
    try {
        if (type.isEmpty() || event.isEmpty()) {
            if (!type.isEmpty()) {
                m_type = type.convert<std::string>();
            }
            return;
        }
        m_type = type.convert<std::string>();
        m_event = Poco::URI(event.convert<std::string>());
        initializeFromUri(m_event);
        bool fault = false;
        if (!interval.isEmpty() && !readMilliseconds(interval, m_interval)) {
            fault = true;
        }
        if (!updateLimit.isEmpty() && !readMilliseconds(updateLimit, m_updateLimit)) {
            fault = true;
        }
        if (!authorization.isEmpty()) {
            m_authorization = authorization.convert<std::string>();
        }
        if (!autosubscribe.isEmpty()) {
            if (!autosubscribe.isBoolean()) {
                return;
            }
            m_autosubscribe = autosubscribe.extract<bool>();
        }
        m_isValid = !fault;
    } catch (const std::exception&) {
        // A member that does not convert leaves the message not valid.
    }
}

}  // namespace Command
}  // namespace Wexa
