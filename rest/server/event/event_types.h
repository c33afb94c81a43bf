#pragma once

// The two small values of the event machinery: the identity of an event and
// what a subscription asks for.

#include <chrono>
#include <ostream>

#include "ara/rest/request_method.h"
#include "ara/rest/uri.h"
#include "ara/rest/uuid.h"

namespace ara::rest::event {

class EventId {
public:
    EventId() : m_uuid(Uuid::MakeV4()) {}
    explicit EventId(Uuid uuid) : m_uuid(std::move(uuid)) {}
    const Uuid& GetUuid() const { return m_uuid; }
    bool operator==(const EventId& other) const { return m_uuid == other.m_uuid; }
    bool operator!=(const EventId& other) const { return !(m_uuid == other.m_uuid); }
    bool operator<(const EventId& other) const { return m_uuid < other.m_uuid; }

private:
    Uuid m_uuid;
};

inline std::ostream& operator<<(std::ostream& out, const EventId& id)
{
    return out << id.GetUuid().ToString();
}

class EventDescription {
public:
    EventDescription(Uri uri, std::chrono::microseconds duration, EventPolicy policy)
        : m_uri(std::move(uri)), m_duration(duration), m_policy(policy)
    {
    }
    const Uri& GetUri() const { return m_uri; }
    std::chrono::microseconds GetDuration() const { return m_duration; }
    EventPolicy GetPolicy() const { return m_policy; }

private:
    Uri m_uri;
    std::chrono::microseconds m_duration;
    EventPolicy m_policy;
};

} // namespace ara::rest::event
