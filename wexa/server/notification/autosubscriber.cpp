// The first child subscriptions of a subscription that asked for
// "autosubscribe": the children on the page its list query selects.

#include "notification/autosubscriber.h"

#include <utility>

#include "ara/rest/exception.h"
#include "ara/rest/ogm/array.h"
#include "ara/rest/ogm/get.h"
#include "ara/rest/ogm/object.h"
#include "ara/rest/ogm/scalars.h"
#include "nodes/list_answer.h"
#include "notification/notification_controller.h"
#include "wexa/query_handler.h"
#include "wexa/server.h"
#include "wexa/server_element.h"
#include "wexa/server_resource.h"
#include "wexa/server_service.h"

namespace wexa {

// Shares ownership of the controller, so the controller and the handlers made through it stay
// available for as long as this object lives.
Autosubscriber::Autosubscriber(std::shared_ptr<NotificationController> controller)
    : m_logger(ara::log::CreateLogger("WEXA", "NX WEXA")), m_controller(std::move(controller))
{
}

// Finds the parent by path alone, then lets its type choose which children to subscribe. The full
// URI of the event, query included, is used later, in GetUUIDs, to select them. An unknown path or
// an element is logged and leaves the event without child subscriptions.
void Autosubscriber::Subscribe(ara::rest::ServerEvent& event)
{
    // The query plays no part in finding the parent.
    std::string path = event.GetUri().GetPath().ToString(false);
    // Turns "/vehicle/" into "/vehicle". The size test leaves the root path "/" whole, and just
    // one slash is dropped.
    if (path.size() >= 2 && path.back() == '/') {
        path.pop_back();
    }
    const auto uri = ara::rest::Uri::Builder(ara::rest::GetDefaultAllocator()).Path(path).ToUri();
    auto& server = m_controller->GetServer();
    const auto parent = server.FindByUriRecursive(uri.ToString(false));
    if (!parent) {
        m_logger.LogWarn() << "Auto-subscription ignored, details: XObject in URI:" << uri.ToString(false)
                           << "cannot be found";
        return;
    }
    // Each case pairs the parent's class with that of its direct children and the type tag
    // SubscribeTo expects of them; the three have to match.
    switch (static_cast<XObjectType>(parent->GetObjectType())) {
    case XObjectType::kResource:
        SubscribeTo<ServerResource, ServerElement>(parent, event, XObjectType::kElement);
        return;
    case XObjectType::kService:
        SubscribeTo<ServerService, ServerResource>(parent, event, XObjectType::kResource);
        return;
    case XObjectType::kServer:
        SubscribeTo<Server, ServerService>(parent, event, XObjectType::kService);
        return;
    default:
        m_logger.LogWarn() << "Auto-subscription ignored, details: auto-subscription is not supported for elements";
        return;
    }
}

// Works from ids rather than pointers: the list is finished first, then each child is looked up
// again in the live tree.
template <typename Parent, typename Child>
void Autosubscriber::SubscribeTo(const std::shared_ptr<BaseXObject>& parent, ara::rest::ServerEvent& event,
                                 XObjectType kind)
{
    auto& server = m_controller->GetServer();
    for (const auto& id : GetUUIDs<Parent, Child>(parent, event.GetUri())) {
        // A child removed since the list was made is skipped like one of
        // another kind.
        const auto child = server.FindByUuidRecursive(id);
        // The lookup covers the whole server and not just this parent, so the kind is compared as
        // well as the presence.
        if (!child || child->GetObjectType() != static_cast<int>(kind)) {
            continue;
        }
        event.MakeChild(child->GetUri(), m_controller->MakeChildSubscriptionHandler(),
                        m_controller->MakeChildStateHandler());
    }
}

// Runs the list query on the parent and reads the "id" of each object in the result. The ids come
// back empty when the parent is not a `Parent` or the query yields no data.
template <typename Parent, typename Child>
Autosubscriber::Ids Autosubscriber::GetUUIDs(std::shared_ptr<BaseXObject> parent, const ara::rest::Uri& uri)
{
    Ids ids{ara::rest::StdAllocator<std::string>(ara::rest::GetDefaultAllocator())};
    const auto list = std::dynamic_pointer_cast<Parent>(parent);
    if (!list) {
        return ids;
    }
    // The query gets a raw pointer; `list` holds the parent alive while it runs.
    QueryHandler<Child> query(ara::rest::Uri(uri, ara::rest::GetDefaultAllocator()), list.get());
    query.useFilters = true;
    query.useFields = true;
    query.usePaging = true;
    query.useSorting = true;
    query.useExpansion = true;
    nodes::ApplyLimits(query, *list);
    const auto data = query.Process();
    if (!data) {
        return ids;
    }
    for (const auto& value : *data) {
        if (!value || value->GetType() != ara::rest::ogm::kObject) {
            continue;
        }
        // Guards a single value: if the second of three has no usable "id", it is logged and the
        // other two are still subscribed.
        try {
            ids.push_back(
                ara::rest::ogm::Get<ara::rest::ogm::String>(static_cast<const ara::rest::ogm::Object&>(*value), "id")
                    .GetValue());
        } catch (const ara::rest::DataModelException& error) {
            m_logger.LogError() << "Auto-subscription skips a listed value, details:" << error.what();
        }
    }
    return ids;
}

// The header only declares the template, so other source files can link just the pairs
// instantiated here. A new parent and child pair needs a line here and a case in Subscribe.
template void Autosubscriber::SubscribeTo<Server, ServerService>(const std::shared_ptr<BaseXObject>&,
                                                                 ara::rest::ServerEvent&, XObjectType);
template void Autosubscriber::SubscribeTo<ServerService, ServerResource>(const std::shared_ptr<BaseXObject>&,
                                                                         ara::rest::ServerEvent&, XObjectType);
template void Autosubscriber::SubscribeTo<ServerResource, ServerElement>(const std::shared_ptr<BaseXObject>&,
                                                                         ara::rest::ServerEvent&, XObjectType);

} // namespace wexa
