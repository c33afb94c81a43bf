#include "wexa/server_element.h"

#include <exception>
#include <memory>
#include <regex>
#include <utility>

#include "ara/log/logger.h"
#include "ara/rest/allocator.h"
#include "wexa/base_query_handler.h"
#include "wexa/server.h"
#include "wexa/server_resource.h"
#include "wexa/util/log_level.h"

namespace wexa {

namespace {

const std::regex& ElementUuidPattern()
{
    static const std::regex pattern("[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}",
                                    std::regex::ECMAScript);
    return pattern;
}

// Whether the request names this element as it must: the first Uuid-shaped
// text of the whole uri, printed back in lower case, is the last path
// segment and the path does not go on with "/". A uri without such text is
// not checked.
bool NamesElementCanonically(const ara::rest::Uri& uri)
{
    const std::string whole = uri.ToString(false);
    std::smatch found;
    if (!std::regex_search(whole, found, ElementUuidPattern())) {
        return true;
    }
    const auto& path = uri.GetPath();
    const std::string path_text = path.ToString(false);
    if (path.NumSegments() == 0 || (!path_text.empty() && path_text.back() == '/')) {
        return false;
    }
    const std::string last = path.GetSegment(path.NumSegments() - 1).Get();
    return ara::rest::Uuid(found.str()).ToString() == last;
}

} // namespace

ServerElement::ServerElement(const ara::rest::Uuid& id, const ara::rest::Uri& uri, std::string name)
    : XObjectEndpoint(id, uri, std::move(name))
{
}

ServerElement::~ServerElement() = default;

ServerElement::Outcome ServerElement::OnGet(const ServerRequest& request, ServerReply& reply,
                                            const ara::rest::Matches& matches)
{
    if (!NamesElementCanonically(request.GetHeader().GetUri())) {
        // The refusal is an answer of the tree like any other: it carries
        // the server's timestamp when the server sends one.
        ApplyServerSettings(reply);
        reply.SendBadRequest();
        return Outcome::Handled;
    }
    return XObjectEndpoint::OnGet(request, reply, matches);
}

ServerElement::Outcome ServerElement::OnDelete(const ServerRequest& request, ServerReply& reply,
                                               const ara::rest::Matches& matches)
{
    // A path below the element is not the element: another route (or the
    // server's 404) answers it, so a DELETE of ".../<id>/x" never deletes
    // the element.
    if (matches.Count() != 0) {
        return Outcome::Declined;
    }
    ApplyServerSettings(reply);
    if (util::LogLevel::IsVerboseEnabled(GetLogger())) {
        GetLogger().LogVerbose() << request.ToString();
    }
    const ara::rest::Uri uri(request.GetHeader().GetUri(), ara::rest::GetDefaultAllocator());
    if (uri.HasQuery()) {
        return OnDeleteFields(uri, reply);
    }
    const auto parent = std::dynamic_pointer_cast<ServerResource>(GetParent());
    if (!parent) {
        reply.SendInternalError();
        return Outcome::Handled;
    }
    if (!TriggerPreRemoveCallback(reply)) {
        return Outcome::Handled;
    }
    if (!HasSubscription(reply)) {
        return Outcome::Handled;
    }
    parent->Remove(GetUuid());
    reply.SendSuccess();
    return Outcome::Handled;
}

bool ServerElement::HasSubscription(ServerReply& reply)
{
    const auto server = GetServer();
    if (!server) {
        reply.SendInternalError();
        return false;
    }
    if (IsSubscribed(server->GetSubscriptionStatus(*this))) {
        reply.SendConflict();
        return false;
    }
    return true;
}

ServerElement::Outcome ServerElement::OnDeleteFields(const ara::rest::Uri& uri, ServerReply& reply)
{
    if (!uri.GetQuery().HasKey("$fields")) {
        reply.SendBadRequest();
        return Outcome::Handled;
    }
    auto data = ToOGM();
    if (!data) {
        reply.SendNotFound();
        return Outcome::Handled;
    }
    BaseQueryHandler query(ara::rest::Uri(uri, ara::rest::GetDefaultAllocator()));
    query.usePaging = false;
    query.useSorting = false;
    query.keepReferenceFields = false;
    BaseQueryHandler::ObjectList list;
    list.push_back(std::move(data));
    query.ResetRunState();
    query.HandleFilters(list);
    query.HandleFields(list);
    query.HandleExpansion(list);
    if (list.size() != 1 || !list.front() || list.front()->IsEmpty()) {
        reply.SendNotFound();
        return Outcome::Handled;
    }
    return DeleteFields(*list.front(), reply);
}

ServerElement::Outcome ServerElement::DeleteFields(const ara::rest::ogm::Object& fields, ServerReply& reply)
{
    for (const char* identity : {"id", "uri", "name"}) {
        if (fields.HasField(identity)) {
            reply.SendBadRequest();
            return Outcome::Handled;
        }
    }
    const auto callback = GetPreRemoveFieldCallback();
    if (!callback) {
        reply.SendForbidden();
        return Outcome::Handled;
    }
    try {
        if (!callback(Self(), fields, reply)) {
            reply.SendForbidden();
            return Outcome::Handled;
        }
    } catch (const std::exception& error) {
        GetLogger().LogError() << "PreRemoveFieldCallback throws:" << error.what();
        reply.SendInternalError();
        return Outcome::Handled;
    } catch (...) {
        GetLogger().LogError() << "PreRemoveFieldCallback throws: unknown exception";
        reply.SendInternalError();
        return Outcome::Handled;
    }
    RemoveFields(fields);
    reply.SendSuccess();
    return Outcome::Handled;
}

} // namespace wexa
