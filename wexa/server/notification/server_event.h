#pragma once

// wexa::ServerEvent: the controller's record of one subscription. It is the
// owning handle of its REST subscription: when the last reference to a
// record goes while the subscription is Subscribed, the REST server cancels
// it, so dropping a record is how a subscription is ended.

#include <utility>

#include "ara/rest/server_event.h"

namespace wexa {

class ServerEvent : public ara::rest::ServerEvent {
public:
    explicit ServerEvent(ara::rest::ServerEvent event) : ara::rest::ServerEvent(std::move(event)) {}
};

} // namespace wexa
