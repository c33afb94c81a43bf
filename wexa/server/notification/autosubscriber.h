#pragma once

// wexa::Autosubscriber: subscribes, on the websocket of a subscription to
// the server, a service or a resource that asked for "autosubscribe", each
// child that the subscription's own list query shows (its filters, sort
// order and page). Lives for one subscription's start.

#include <memory>
#include <string>
#include <vector>

#include "ara/log/logger.h"
#include "ara/rest/allocator.h"
#include "ara/rest/server_event.h"
#include "ara/rest/uri.h"
#include "wexa/xobject_type.h"

namespace wexa {

class BaseXObject;
class NotificationController;

class Autosubscriber {
public:
    using Ids = std::vector<std::string, ara::rest::StdAllocator<std::string>>;

    explicit Autosubscriber(std::shared_ptr<NotificationController> controller);

    // `event` is the parent subscription, whose object exists.
    void Subscribe(ara::rest::ServerEvent& event);

    template <typename Parent, typename Child>
    void SubscribeTo(const std::shared_ptr<BaseXObject>& parent, ara::rest::ServerEvent& event, XObjectType kind);

    // The ids of the children that a list GET of `uri` carries, in order.
    template <typename Parent, typename Child>
    Ids GetUUIDs(std::shared_ptr<BaseXObject> parent, const ara::rest::Uri& uri);

private:
    ara::log::Logger& m_logger;
    std::shared_ptr<NotificationController> m_controller;
};

} // namespace wexa
