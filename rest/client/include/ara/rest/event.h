#pragma once

// One subscription of a client to an event resource of a server. A handle
// over the subscription's state machine; notifications and state changes
// reach the handlers given to Client::Subscribe on the client's I/O thread.
// Destroying a subscribed Event unsubscribes it; afterwards no handler of
// it runs.

#include <future>
#include <memory>

#include "ara/rest/allocator.h"
#include "ara/rest/ogm/object.h"
#include "ara/rest/request_method.h"
#include "ara/rest/uri.h"

namespace ara::rest {

namespace impl {
class EventImpl;
}

class Event {
public:
    explicit Event(std::shared_ptr<impl::EventImpl> impl);
    Event(Event&& other) noexcept;
    Event& operator=(Event&& other) noexcept;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    ~Event();

    const Uri& GetUri() const;
    SubscriptionState GetSubscriptionState() const;
    // Each waits for the server's answer on a thread of its own, at most
    // the client's time-out; on the client's I/O thread the request is sent
    // at once and the future is ready.
    std::future<bool> Unsubscribe(Pointer<ogm::Object> additional_fields = {});
    std::future<bool> Resubscribe();

private:
    std::shared_ptr<impl::EventImpl> m_impl;
};

bool operator==(const Event& a, const Event& b);
bool operator!=(const Event& a, const Event& b);
bool operator<(const Event& a, const Event& b);

} // namespace ara::rest
