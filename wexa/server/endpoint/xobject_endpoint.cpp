// wexa::XObjectEndpoint: the node's kind, its routing state, the server
// lookup and the update of the node from a request body.

#include "wexa/xobject_endpoint.h"

#include <utility>

#include "ara/rest/ogm/array.h"
#include "ara/rest/ogm/field.h"
#include "ara/rest/ogm/node.h"
#include "wexa/server.h"

namespace wexa {

XObjectEndpoint::XObjectEndpoint(const ara::rest::Uuid& id, const ara::rest::Uri& uri, std::string name)
    : ServerXObject(id, uri, std::move(name)),
      m_routes(ara::rest::StdAllocator<ara::rest::Route>(ara::rest::GetDefaultAllocator()))
{
}

XObjectEndpoint::~XObjectEndpoint() = default;

XObjectType XObjectEndpoint::GetXObjectType() const
{
    return XObjectType::kObject;
}

int XObjectEndpoint::GetObjectType() const
{
    return static_cast<int>(GetXObjectType());
}

// The identity fields in a body are skipped, and the callback runs only after a real change:
// sending the colour the node already has returns false and calls nothing.
bool XObjectEndpoint::Update(const ara::rest::ogm::Object& fields)
{
    const bool changed = UpdateWithoutCallback(fields, {"id", "uri"});
    if (changed) {
        CallPostUpdateCallback();
    }
    return changed;
}

bool XObjectEndpoint::IsRouted() const
{
    std::lock_guard lock(m_routing_mutex);
    return !m_routes.empty();
}

// Works on a copy so that the router is called without m_routing_mutex, which request handlers
// also take through GetServer. The node's own list is emptied last, so it counts as routed until
// its routes are out of the router.
void XObjectEndpoint::ClearRouting(ara::rest::Router& router)
{
    if (!IsRouted()) {
        return;
    }
    RouteList routes(m_routes.get_allocator());
    {
        std::lock_guard lock(m_routing_mutex);
        routes = m_routes;
    }
    for (const auto& route : routes) {
        router.RemoveRoute(route);
    }
    std::lock_guard lock(m_routing_mutex);
    m_routes.clear();
}

// An unrouted node has no server even when its parent is one. Request handlers rely on this to
// decline once a node is cleared.
std::shared_ptr<Server> XObjectEndpoint::GetServer()
{
    if (!IsRouted()) {
        return {};
    }
    if (GetXObjectType() == XObjectType::kServer) {
        return std::dynamic_pointer_cast<Server>(shared_from_this());
    }
    // The root's kind is compared first, so a tree without a server at its top gives an empty
    // pointer.
    const auto root = GetRoot();
    if (!root || root->GetObjectType() != static_cast<int>(XObjectType::kServer)) {
        return {};
    }
    return std::dynamic_pointer_cast<Server>(root);
}

void XObjectEndpoint::ApplyServerSettings(ServerReply& reply)
{
    if (const auto server = GetServer()) {
        reply.SetIncludeTimestamp(server->IsIncludeTimestamp());
    }
}

// The data lock is held for the whole walk because the graph belongs to the node. Arrays are
// searched one level deep: [{"a":1}] counts, [[{"a":1}]] does not.
bool XObjectEndpoint::HasReferenceProperties() const
{
    std::lock_guard lock(GetDataMutex());
    const auto* graph = GetOGM();
    if (graph == nullptr) {
        return false;
    }
    for (const auto& field : *graph) {
        const auto* value = field ? field->GetValue() : nullptr;
        if (value == nullptr) {
            continue;
        }
        if (value->GetType() == ara::rest::ogm::kObject) {
            return true;
        }
        if (value->GetType() == ara::rest::ogm::kArray) {
            for (const auto& element : static_cast<const ara::rest::ogm::Array&>(*value)) {
                if (element && element->GetType() == ara::rest::ogm::kObject) {
                    return true;
                }
            }
        }
    }
    return false;
}

} // namespace wexa
