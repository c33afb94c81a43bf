#pragma once

// ara::rest::ServerEvent: the application's handle on one subscription of a
// websocket client. The subscription observer receives one that is not
// passive: keep (move) it to keep the subscription, since releasing it while
// the event is Subscribed cancels the event. Every operation may be called
// from any thread at any time.

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ara/rest/allocator.h"
#include "ara/rest/ogm/object.h"
#include "ara/rest/request_method.h"
#include "ara/rest/uri.h"
#include "ara/rest/uuid.h"

namespace ara::rest {

namespace event {
class EventObject;
}

class ServerEvent {
public:
    using SubscriptionHandler = std::function<void(ServerEvent)>;
    using StateHandler = std::function<void(ServerEvent&, SubscriptionState)>;

    ServerEvent(std::shared_ptr<event::EventObject> object, bool passive);
    ServerEvent(ServerEvent&& other) noexcept;
    // Releases the event held before without cancelling it.
    ServerEvent& operator=(ServerEvent&& other) noexcept;
    ServerEvent(const ServerEvent&) = delete;
    ServerEvent& operator=(const ServerEvent&) = delete;
    ~ServerEvent();

    // A notification whose data comes from the GET handling of the event's
    // Uri, run again; or with the given data.
    std::future<void> Notify();
    std::future<void> Notify(const Pointer<ogm::Object>& object);
    std::future<void> Notify(const std::string& data);
    // Notify() for each event, in order, where the events of one Uri share
    // one run of the GET handling and one serialised message per content
    // type: every event sends the bytes and keeps the hash that its own
    // Notify() would have. For events of one server (one request handler);
    // an event whose notification waits (a pace, a periodic event) runs its
    // own GET handling when it sends. Null entries are passed over.
    static void NotifyAll(const std::vector<ServerEvent*>& events);
    // An error message to the subscriber of a live event; before that, the
    // code and text of the error reply if the subscription is refused.
    void SendError(std::uint16_t code, const std::string& text);

    SubscriptionState GetSubscriptionState() const;
    void SetSubscriptionState(SubscriptionState state);
    const Uri& GetUri() const;
    std::chrono::microseconds GetDuration() const;
    EventPolicy GetPolicy() const;
    std::uint64_t GetHash() const;
    const Uuid& GetId() const;
    // LogicException "Broken ServerEvent" when the event holds no request.
    const ogm::Object& GetSubscriptionRequest() const;
    // Null while no unsubscribe arrived.
    const ogm::Object* GetUnsubscriptionRequest() const;

    // A subscription of a sub-resource on the same channel, as if the client
    // had asked for it, with its own observers.
    void MakeChild(const Uri& uri, const SubscriptionHandler& on_subscription, const StateHandler& on_state);
    Uuid GetParentId() const;
    std::vector<Uuid> GetChildIds() const;
    void SetParentId(const Uuid& id);

private:
    event::EventObject& object() const;

    std::shared_ptr<event::EventObject> m_object;
    bool m_passive = false;
};

bool operator==(const ServerEvent& left, const ServerEvent& right);
bool operator!=(const ServerEvent& left, const ServerEvent& right);
bool operator<(const ServerEvent& left, const ServerEvent& right);
std::ostream& operator<<(std::ostream& out, const ServerEvent& event);

} // namespace ara::rest
