#ifndef SFW_REST_COMMAND_WEBSOCKETREQUESTOBJECT_H
#define SFW_REST_COMMAND_WEBSOCKETREQUESTOBJECT_H

// A websocket client's message: one JSON object with "type", "event" (the
// address, read like an HTTP request's URL), and the subscription options
// "interval" and "updatelimit" (integers, milliseconds), "Authorization"
// and "autosubscribe" (boolean). A malformed message never throws; it is
// not valid. Negative intervals and update limits are not valid; ones above
// MAX_INTERVAL_MS are clamped to it.

#include "sfw/rest/Command/RequestBase.h"

#include <Poco/Clock.h>
#include <Poco/JSON/Object.h>
#include <Poco/Optional.h>
#include <Poco/URI.h>

#include <cstdint>
#include <string>

namespace Wexa {

using milliseconds = int64_t;
extern const milliseconds DEFAULT_INTERVAL_MS;
extern const milliseconds DEFAULT_UPDATELIMT_MS;
// One day: the longest period or spacing a subscription can ask for.
extern const milliseconds MAX_INTERVAL_MS;

namespace Command {

class WebSocketRequestObject : public RequestBase {
public:
    using Type = std::string;
    using JsonFieldName = std::string;
    using milliseconds = Wexa::milliseconds;

    static const Type TYPE_SUBSCRIBE;
    static const Type TYPE_UNSUBSCRIBE;
    static const Type TYPE_DATA;
    static const JsonFieldName FIELD_TYPE;
    static const JsonFieldName FIELD_EVENT;
    static const JsonFieldName FIELD_SUBSCRIPTION_INTERVAL;
    static const JsonFieldName FIELD_SUBSCRIPTION_UPDATE_LIMIT;
    static const JsonFieldName FIELD_AUTHORIZATION;
    static const JsonFieldName FIELD_AUTOSUBSCRIBE;
    static const JsonFieldName FIELD_DATA;
    static const JsonFieldName FIELD_ERROR;

    explicit WebSocketRequestObject(const std::string& json);
    explicit WebSocketRequestObject(const Poco::JSON::Object::Ptr& json);
    // Throws the URI parser's syntax error for a malformed event.
    WebSocketRequestObject(const Type& type, const std::string& event, const Poco::Optional<long>& interval,
                           const Poco::Optional<long>& updateLimit, const std::string* authorization,
                           bool autosubscribe);
    WebSocketRequestObject(const WebSocketRequestObject&) = default;
    WebSocketRequestObject& operator=(const WebSocketRequestObject&) = default;
    WebSocketRequestObject(WebSocketRequestObject&&) = default;
    WebSocketRequestObject& operator=(WebSocketRequestObject&&) = default;
    ~WebSocketRequestObject() override = default;

    bool isValid() const { return m_isValid; }
    const Type& getType() const { return m_type; }
    const Poco::URI& getEvent() const { return m_event; }
    const std::string& getAuthorization() const { return m_authorization; }
    bool hasAuthorization() const { return !m_authorization.empty(); }
    bool isAutosubscribe() const { return m_autosubscribe; }
    Poco::JSON::Object* getJson() const { return const_cast<Poco::JSON::Object*>(m_data.get()); }

    bool hasInterval() const;
    milliseconds getInterval() const;
    Poco::Clock::ClockDiff getIntervalTimeSpan() const { return getInterval() * 1000; }
    bool hasUpdateLimit() const { return m_updateLimit.isSpecified(); }
    milliseconds getUpdateLimit() const;
    Poco::Clock::ClockDiff getUpdateLimitTimeSpan() const { return getUpdateLimit() * 1000; }

    // Null-pointer error on an object without JSON object.
    void setEvent(const Poco::URI& uri);

protected:
    WebSocketRequestObject() = default;
    void copyAndInitFromJsonObject(const Poco::JSON::Object& json);
    void initFromJsonObject(const Poco::JSON::Object::Ptr& json);

    bool m_isValid = false;
    Poco::JSON::Object::Ptr m_data;
    Type m_type;
    Poco::URI m_event;
    Poco::Optional<long> m_interval;
    Poco::Optional<long> m_updateLimit;
    std::string m_authorization;
    bool m_autosubscribe = false;
};

}  // namespace Command
}  // namespace Wexa

#endif
