#pragma once

// wexa::XObjectEndpoint: the HTTP and websocket face of one node of the
// published tree (the server, a service, a resource, an element). It builds
// the node's thirteen routes for the server's router and answers what
// reaches them through the virtual request operations below, which the node
// kinds override where they need more (lists, creation, deletion).
//
// Routes of a node at path P, with W = P + "/*" (P + "*" when P ends with
// "/"), in this order: ANY on P (OnUnknownMethod), then GET, POST, PUT,
// DELETE and HEAD each on P and on W, then WEBSOCKET on P and W. "*" is one
// path segment: a request on P arrives without matches, one a segment below
// P with that segment as its one match.
//
// Every route handler holds only a weak reference to its node, so a route
// never keeps a node alive; a handler whose node is gone, unrouted, or in a
// tree without a server declines (outcome Declined). Otherwise it holds the
// server's tree lock (one recursive mutex per server) for the whole call, so
// the requests of one server run one at a time, application callbacks
// included; a node removed while its request waited for the lock declines
// too (the request then finds what is left, usually the server's 404).
// Exceptions of an operation are logged and answered 400
// ("Invalid Accept-Encoding set by Client" for serialization failures).
//
// Outcomes: Handled (0) when a reply was sent, Declined (1) to let the
// router try the next matching route; these operations never reject.

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ara/rest/allocator.h"
#include "ara/rest/ogm/object.h"
#include "ara/rest/router.h"
#include "ara/rest/uri.h"
#include "ara/rest/uuid.h"
#include "wexa/server_reply.h"
#include "wexa/server_request.h"
#include "wexa/server_xobject.h"
#include "wexa/xobject_type.h"

namespace wexa {

class Server;

class XObjectEndpoint : public ServerXObject {
public:
    using Outcome = ara::rest::Route::Upshot;
    using RouteList = ara::rest::Router::RouteList;
    using WeakEndpoint = std::weak_ptr<XObjectEndpoint>;

    // Routes built per node: one catch-all and two for each of GET, POST,
    // PUT, DELETE, HEAD and WEBSOCKET.
    static constexpr std::size_t kRoutesPerNode = 13;

    XObjectEndpoint(const ara::rest::Uuid& id, const ara::rest::Uri& uri, std::string name);
    // Destroys the routes of its list without touching any router: owners
    // call ClearRouting first.
    ~XObjectEndpoint() override;

    // Applies the fields except "id" and "uri" (they never change through a
    // request body); runs the post-update callback when anything changed.
    bool Update(const ara::rest::ogm::Object& fields) override;
    using ServerXObject::Update;

    // The node kind; kObject here, each node kind answers its own.
    virtual XObjectType GetXObjectType() const;
    // The node kind as its number, from GetXObjectType.
    int GetObjectType() const final;

    // Appends this node's routes to its route list (a second call without
    // ClearRouting appends a second set) and answers a copy of the list.
    // std::bad_weak_ptr for a node not owned by a std::shared_ptr.
    virtual RouteList GetRoutes();
    // Removes this node's routes from `router` and empties the route list.
    virtual void ClearRouting(ara::rest::Router& router);
    bool IsRouted() const;
    // The server at the root of this node's tree: empty while the node is
    // not routed or its root is no server.
    std::shared_ptr<Server> GetServer();

    // The hash of the websocket data event that OnWsQuery would send for
    // `uri`: std::hash of the event text, or the object graph's hash when the
    // full query runs (0 when the query leaves nothing).
    virtual std::size_t GetQueryHash(const ara::rest::Uri& uri);

    // The request operations of the routes.
    virtual Outcome OnPost(const ServerRequest& request, ServerReply& reply, const ara::rest::Matches& matches);
    virtual Outcome OnPut(const ServerRequest& request, ServerReply& reply, const ara::rest::Matches& matches);
    virtual Outcome OnDelete(const ServerRequest& request, ServerReply& reply, const ara::rest::Matches& matches);
    virtual Outcome OnGet(const ServerRequest& request, ServerReply& reply, const ara::rest::Matches& matches);
    virtual Outcome OnHead(const ServerRequest& request, ServerReply& reply, const ara::rest::Matches& matches);
    virtual Outcome OnWs(const ServerRequest& request, ServerReply& reply, const ara::rest::Matches& matches);
    virtual Outcome OnUnknownMethod(const ServerRequest& request, ServerReply& reply,
                                    const ara::rest::Matches& matches);
    // GET of this object (filters, "$fields", "$expand"; 404 when a filter
    // excludes it), and its websocket data event.
    virtual Outcome OnQuery(const ara::rest::Uri& uri, ServerReply& reply);
    virtual Outcome OnWsQuery(const ara::rest::Uri& uri, ServerReply& reply);
    // Applies `fields` and answers {"status": "ok"}; the PreUpdate callback
    // decided before.
    virtual Outcome OnUpdate(const ara::rest::ogm::Object& fields, ServerReply& reply);
    // The Uuid as "text/plain"; the specification without envelope (404
    // when there is none or it is empty).
    virtual Outcome OnIdentity(ServerReply& reply);
    virtual Outcome OnSpecification(ServerReply& reply);
    // A GET of "$id" ("$spec"): as a query key on the object path, as the
    // path's end, or as the one segment below the object.
    virtual bool IsIdentity(const ara::rest::Uri& uri, const ara::rest::Matches& matches) const;
    virtual bool IsSpecification(const ara::rest::Uri& uri, const ara::rest::Matches& matches) const;

    // True when a field holds an object, or an array holding an object.
    bool HasReferenceProperties() const;

protected:
    // Append the routes of the table above for `self` at `path` and
    // `wildcard`; callers hold the routing mutex.
    void SetupRoutes(const WeakEndpoint& self, const std::string& path, const std::string& wildcard);
    void SetupGetRoutes(const WeakEndpoint& self, const std::string& path, const std::string& wildcard);
    void SetupPostRoutes(const WeakEndpoint& self, const std::string& path, const std::string& wildcard);
    void SetupPutRoutes(const WeakEndpoint& self, const std::string& path, const std::string& wildcard);
    void SetupDeleteRoutes(const WeakEndpoint& self, const std::string& path, const std::string& wildcard);
    void SetupHeadRoutes(const WeakEndpoint& self, const std::string& path, const std::string& wildcard);
    void SetupWebsocketRoutes(const WeakEndpoint& self, const std::string& path, const std::string& wildcard);

    // Copies the server's include-timestamp setting into `reply` (when
    // there is a server).
    void ApplyServerSettings(ServerReply& reply);

private:
    mutable std::recursive_mutex m_routing_mutex;
    RouteList m_routes;
};

} // namespace wexa
