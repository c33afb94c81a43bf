#pragma once

// wexa::ServerElement: the leaf of the published tree, one record of a
// resource at the resource's path followed by "/" and the element's id.
// Besides what every node answers (XObjectEndpoint) it guards its own GET
// (a Uuid-shaped text in the request must be the element's id, in lower
// case, as the last path segment without a trailing "/"), is deleted by a
// DELETE of its path (after its pre-remove callback, refused 409 while a
// client is subscribed to it) and loses single fields by a DELETE with a
// "$fields" query (after its pre-remove-field callback; "id", "uri" and
// "name" are never removed).
//
// Made through ara::rest::MakeSharedPointer (ServerResource::MakeElement):
// an element is always owned by a std::shared_ptr.

#include <string>

#include "ara/rest/ogm/object.h"
#include "ara/rest/router.h"
#include "ara/rest/uri.h"
#include "ara/rest/uuid.h"
#include "wexa/server_reply.h"
#include "wexa/server_request.h"
#include "wexa/xobject_endpoint.h"

namespace wexa {

class ServerElement : public XObjectEndpoint {
public:
    ServerElement(const ara::rest::Uuid& id, const ara::rest::Uri& uri, std::string name);
    ~ServerElement() override;

    XObjectType GetXObjectType() const override { return XObjectType::kElement; }

    Outcome OnDelete(const ServerRequest& request, ServerReply& reply, const ara::rest::Matches& matches) override;
    Outcome OnGet(const ServerRequest& request, ServerReply& reply, const ara::rest::Matches& matches) override;

    // DELETE of the element's path with a query: "$fields" names the fields
    // to remove (400 without it, 404 when it selects nothing or a filter of
    // the query excludes the element).
    virtual Outcome OnDeleteFields(const ara::rest::Uri& uri, ServerReply& reply);
    // Removes the fields named in `fields` when the pre-remove-field
    // callback allows it (403 without one or on a refusal, 500 when it
    // throws, 400 for "id", "uri" or "name"); Handled either way.
    Outcome DeleteFields(const ara::rest::ogm::Object& fields, ServerReply& reply);
    // True when the element may be deleted: no client subscribed to it.
    // False after answering 409 (a client subscription) or 500 (no server).
    bool HasSubscription(ServerReply& reply);
};

} // namespace wexa
