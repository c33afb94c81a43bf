// The request operations of a node: method dispatch, identity and
// specification reads, and the update of the node by POST.

#include <exception>
#include <memory>
#include <string>

#include "ara/log/logger.h"
#include "ara/rest/allocator.h"
#include "ara/rest/exception.h"
#include "ara/rest/request_method.h"
#include "http/request_body_error.h"
#include "wexa/response_object.h"
#include "wexa/status_object.h"
#include "wexa/xobject_endpoint.h"

namespace wexa {

namespace {

// True when the request asks for `key` ("$id", "$spec"): as a query key on
// the object path itself, as the path's last segment, or as the one segment
// below the object.
bool AsksFor(const ara::rest::Uri& uri, const ara::rest::Matches& matches, const std::string& key)
{
    // A query key belongs to the node the path ends at: "/vehicle/doors?$id" asks for the id of
    // the doors, not of the vehicle, for which "doors" is still an unconsumed match.
    if (matches.Count() == 0 && uri.GetQuery().HasKey(key)) {
        return true;
    }
    const auto& segments = uri.GetPath().GetSegments();
    if (!segments.empty() && segments.back().Get() == key) {
        return true;
    }
    return matches.Count() > 0 && matches[matches.Count() - 1].Get() == key;
}

// Form bodies are told apart by the exact header value; a request without a content type does not
// count as a form.
bool IsFormContent(const ara::rest::RequestHeader& header)
{
    if (!header.HasField("Content-Type")) {
        return false;
    }
    const std::string type = header.GetField("Content-Type");
    return type == "application/x-www-form-urlencoded" || type == "multipart/form-data";
}

} // namespace

bool XObjectEndpoint::IsIdentity(const ara::rest::Uri& uri, const ara::rest::Matches& matches) const
{
    return AsksFor(uri, matches, "$id");
}

bool XObjectEndpoint::IsSpecification(const ara::rest::Uri& uri, const ara::rest::Matches& matches) const
{
    return AsksFor(uri, matches, "$spec");
}

XObjectEndpoint::Outcome XObjectEndpoint::OnGet(const ServerRequest& request, ServerReply& reply, const ara::rest::Matches& matches)
{
    ApplyServerSettings(reply);
    const ara::rest::Uri& uri = request.GetHeader().GetUri();
    // Identity and specification are tested before the match count, because in "/vehicle/$id" the
    // key itself can be a match below the node, and the request would be declined as one for a
    // child.
    if (IsIdentity(uri, matches)) {
        return OnIdentity(reply);
    }
    if (IsSpecification(uri, matches)) {
        return OnSpecification(reply);
    }
    if (matches.Count() > 0) {
        // Something below this node: a child's route answers it.
        return Outcome::Declined;
    }
    return OnQuery(uri, reply);
}

XObjectEndpoint::Outcome XObjectEndpoint::OnHead(const ServerRequest& request, ServerReply& reply, const ara::rest::Matches& matches)
{
    // A HEAD takes the whole path of a GET, so the get callbacks run for it as well.
    return OnGet(request, reply, matches);
}

XObjectEndpoint::Outcome XObjectEndpoint::OnWs(const ServerRequest& request, ServerReply& reply, const ara::rest::Matches& matches)
{
    ApplyServerSettings(reply);
    // Unlike OnGet(), this has no special case for "$id" or "$spec": below the node they are
    // declined like any other segment.
    if (matches.Count() > 0) {
        return Outcome::Declined;
    }
    return OnWsQuery(request.GetHeader().GetUri(), reply);
}

XObjectEndpoint::Outcome XObjectEndpoint::OnPut(const ServerRequest& request, ServerReply& reply, const ara::rest::Matches& matches)
{
    // A plain node takes neither PUT nor DELETE; the node kinds that do
    // override both.
    return OnDelete(request, reply, matches);
}

XObjectEndpoint::Outcome XObjectEndpoint::OnDelete(const ServerRequest&, ServerReply& reply, const ara::rest::Matches& matches)
{
    ApplyServerSettings(reply);
    // Declining comes before the refusal, so a child that does take the method can still get the
    // request.
    if (matches.Count() > 0) {
        return Outcome::Declined;
    }
    reply.SendBadRequest();
    return Outcome::Handled;
}

XObjectEndpoint::Outcome XObjectEndpoint::OnUnknownMethod(const ServerRequest& request, ServerReply& reply,
                                         const ara::rest::Matches&)
{
    ApplyServerSettings(reply);
    const auto method = request.GetHeader().GetMethod();
    // These three methods are answered as not implemented, and what else arrives here, such as
    // PATCH, as forbidden. The matches are ignored, so this never declines.
    if (method == ara::rest::RequestMethod::kTrace || method == ara::rest::RequestMethod::kOptions ||
        method == ara::rest::RequestMethod::kConnect) {
        reply.SendNotImplemented();
    } else {
        reply.SendForbidden();
    }
    return Outcome::Handled;
}

XObjectEndpoint::Outcome XObjectEndpoint::OnPost(const ServerRequest& request, ServerReply& reply, const ara::rest::Matches& matches)
{
    if (IsFormContent(request.GetHeader())) {
        reply.SendBadRequest();
        return Outcome::Handled;
    }
    if (matches.Count() > 0) {
        return Outcome::Declined;
    }
    ApplyServerSettings(reply);
    // The body is fetched outside the try block, so an exception from reading it leaves this
    // method instead of being turned into a reply below.
    const ara::rest::ogm::Object& body = request.GetObject().get();
    const auto callback = GetPreUpdateCallback();
    // A node accepts updates only once a pre-update callback is set; without one each POST that
    // gets this far is forbidden.
    if (!callback) {
        reply.SendForbidden();
        return Outcome::Handled;
    }
    try {
        // The callback sees the body before the node changes, and returning false leaves the node
        // as it was. OnUpdate() runs inside the same try block, so its exceptions are mapped to
        // replies too.
        if (!callback(std::dynamic_pointer_cast<BaseXObject>(shared_from_this()), body, reply)) {
            reply.SendForbidden();
            return Outcome::Handled;
        }
        return OnUpdate(body, reply);
    } catch (const ara::rest::impl::RequestBodyError&) {
        // Handlers are tried in order, so this one has to stay first: otherwise a later one, at
        // the latest the catch-all, would answer the body error here and the caller would never
        // see it.
        throw;
    } catch (const ara::rest::SerializationException& error) {
        GetLogger().LogError() << "Failed to handle get request, sending bad request. Details:" << error.what();
        reply.SendError("Invalid Accept-Encoding set by Client", 400);
    } catch (const ara::rest::DataModelException& error) {
        // A data model error is blamed on the request and answered as a bad request; other
        // exceptions count as failures of the server and give an internal error.
        GetLogger().LogError() << "PreUpdateCallback throws:" << error.what();
        reply.SendBadRequest();
    } catch (const std::exception& error) {
        GetLogger().LogError() << "PreUpdateCallback throws:" << error.what();
        reply.SendInternalError();
    } catch (...) {
        GetLogger().LogError() << "PreUpdateCallback throws: unknown exception";
        reply.SendInternalError();
    }
    return Outcome::Handled;
}

XObjectEndpoint::Outcome XObjectEndpoint::OnUpdate(const ara::rest::ogm::Object& fields, ServerReply& reply)
{
    // The update comes before any reply is sent, so if it throws, the handlers in OnPost() can
    // still choose the answer.
    Update(fields);
    // The empty pointer means the answer carries the status alone, without the updated object.
    ResponseObject response(ara::rest::MakePointer<OkStatus>(ara::rest::GetDefaultAllocator()),
                            ara::rest::Pointer<ara::rest::ogm::Object>());
    reply.Send(response.ToOGM());
    return Outcome::Handled;
}

XObjectEndpoint::Outcome XObjectEndpoint::OnIdentity(ServerReply& reply)
{
    // The id goes out as bare text and not as a JSON string, so the content type is set before
    // sending.
    reply.GetHeader().SetField("Content-Type", "text/plain");
    reply.Send(GetUuid().ToString());
    return Outcome::Handled;
}

XObjectEndpoint::Outcome XObjectEndpoint::OnSpecification(ServerReply& reply)
{
    auto spec = GetSpec();
    // A missing specification and an empty one look the same to the client: both are not found.
    if (!spec || spec->IsEmpty()) {
        reply.SendNotFound();
    } else {
        reply.Send(std::move(spec));
    }
    return Outcome::Handled;
}

} // namespace wexa
