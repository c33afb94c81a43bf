#pragma once

// wexa::ServerResource: the middle node of the published tree, below a
// service, holding elements (wexa::ServerElement). At the resource's path it
// answers:
//
// - GET (and the websocket read): the element list through the list query
//   (property filters, "$q", "$sortby", "$offset"/"$limit", "$fields",
//   "$expand");
// - POST: a new element from the body, 201 with an absolute "Location"
//   (the body's "id" and "uri" are never adopted; an "id" of an existing
//   element is refused 400); POST with a query: the body updates every
//   element the query selects, all or none (each element's pre-update
//   callback asked first);
// - PUT to the path followed by an id that no element has: a new element,
//   created, as by POST, under a fresh id that "Location" names;
// - DELETE with a query: removes every selected element, all or none (each
//   element's pre-remove callback asked first, 409 while a client is
//   subscribed to one); without a query 400.
//
// The element list shares the tree lock of the server once the resource is
// attached (wexa::Container). Add and Remove hold it to their end, callbacks
// included; they tell the server's router and subscriptions once the
// resource is below a running server. The application's post-add and
// post-remove callbacks run without any object's data lock.
//
// Always owned by a std::shared_ptr (std::bad_weak_ptr from Add otherwise).

#include <memory>
#include <string>
#include <utility>

#include "ara/rest/ogm/array.h"
#include "ara/rest/ogm/object.h"
#include "ara/rest/router.h"
#include "ara/rest/uri.h"
#include "ara/rest/uuid.h"
#include "wexa/base_resource.h"
#include "wexa/server_element.h"
#include "wexa/server_reply.h"
#include "wexa/server_request.h"
#include "wexa/xobject_endpoint.h"

namespace wexa {

class ServerResource : public XObjectEndpoint, public BaseResource<ServerElement> {
public:
    using ElementRange = std::pair<Container<ServerElement>::iterator, Container<ServerElement>::iterator>;

    ServerResource(const ara::rest::Uuid& id, const ara::rest::Uri& uri, std::string name);
    ~ServerResource() override;

    XObjectType GetXObjectType() const override { return XObjectType::kResource; }

    RouteList GetRoutes() override;
    void ClearRouting(ara::rest::Router& router) override;
    std::size_t GetQueryHash(const ara::rest::Uri& uri) override;

    Outcome OnPost(const ServerRequest& request, ServerReply& reply, const ara::rest::Matches& matches) override;
    Outcome OnPut(const ServerRequest& request, ServerReply& reply, const ara::rest::Matches& matches) override;
    Outcome OnDelete(const ServerRequest& request, ServerReply& reply, const ara::rest::Matches& matches) override;
    Outcome OnQuery(const ara::rest::Uri& uri, ServerReply& reply) override;
    Outcome OnWsQuery(const ara::rest::Uri& uri, ServerReply& reply) override;

    std::string GetDescription() override;
    // True when the text changed (the pre-property-change callback may veto).
    bool SetDescription(const std::string& description);

    // Searches of this resource's own elements (first match in list order).
    std::shared_ptr<BaseXObject> FindByNameRecursive(const std::string& name) override;
    std::shared_ptr<BaseXObject> FindByUuidRecursive(const std::string& id) override;
    std::shared_ptr<BaseXObject> FindByUriRecursive(const std::string& uri) override;
    using BaseResource<ServerElement>::FindByUuidRecursive;
    using BaseResource<ServerElement>::FindByUriRecursive;

    // POST with a query: the body updates the elements the query selects.
    virtual Outcome OnPostQuery(const ara::rest::Uri& uri, const ara::rest::ogm::Object& body, ServerReply& reply);
    // Makes the element of a request; an application's resource class may
    // make its own element class here.
    virtual std::shared_ptr<ServerElement> MakeElement(const ara::rest::Uuid& id, const ara::rest::Uri& uri,
                                                       std::string name);

    // The list's ends, read without the lock (see wexa::Container).
    ElementRange GetElements() { return {begin(), end()}; }
    // False when that very element is in the list already (it is then
    // still given this parent and unmarked deleted and new).
    bool Add(const std::shared_ptr<ServerElement>& element);
    // Removes the element of that id; nothing when there is none.
    void Remove(const ara::rest::Uuid& id);

    // Creates one element from `body` under a fresh id: 201 with "Location".
    Outcome AddElement(const ara::rest::ogm::Object& body, ServerReply& reply);
    // Update or removal of the elements whose objects `matched` lists (by
    // "id"): every element is asked first, and one refusal changes nothing.
    Outcome UpdateElements(const ara::rest::ogm::Object& update, const ara::rest::ogm::Array& matched,
                           ServerReply& reply);
    Outcome DeleteElements(const ara::rest::ogm::Array& matched, ServerReply& reply);

private:
    std::shared_ptr<ServerElement> FindElement(const std::string& id);
    ara::rest::Uri ElementUri(const ara::rest::Uuid& id) const;
};

} // namespace wexa
