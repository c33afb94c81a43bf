#include "wexa/server_resource.h"

#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "ara/log/logger.h"
#include "ara/rest/allocator.h"
#include "ara/rest/exception.h"
#include "ara/rest/ogm/get.h"
#include "ara/rest/ogm/scalars.h"
#include "nodes/list_answer.h"
#include "nodes/node_errors.h"
#include "notification/query_memo.h"
#include "wexa/query_handler.h"
#include "wexa/server.h"
#include "wexa/util/log_level.h"

namespace wexa {

namespace {

bool IsFormPost(const ServerRequest& request)
{
    const auto& header = request.GetHeader();
    if (!header.HasField("Content-Type")) {
        return false;
    }
    const auto type = header.GetField("Content-Type");
    return type == "application/x-www-form-urlencoded" || type == "multipart/form-data";
}

std::string ElementIdText(const ara::rest::ogm::Object& object)
{
    return ara::rest::ogm::Get<ara::rest::ogm::String>(object, "id").GetValue();
}

} // namespace

ServerResource::ServerResource(const ara::rest::Uuid& id, const ara::rest::Uri& uri, std::string name)
    : XObjectEndpoint(id, uri, std::move(name))
{
    AddField<ara::rest::ogm::String>("description");
}

ServerResource::~ServerResource() = default;

std::shared_ptr<ServerElement> ServerResource::MakeElement(const ara::rest::Uuid& id, const ara::rest::Uri& uri,
                                                           std::string name)
{
    return ara::rest::MakeSharedPointer<ServerElement>(id, uri, std::move(name));
}

std::string ServerResource::GetDescription()
{
    return GetStringValue("description");
}

bool ServerResource::SetDescription(const std::string& description)
{
    return SetStringValue("description", description, false);
}

bool ServerResource::Add(const std::shared_ptr<ServerElement>& element)
{
    if (!element) {
        return false;
    }
    const auto lock = LockChildren();
    // The server as it is under the tree lock: one asked before it could be
    // one this resource left meanwhile, whose router would keep the
    // element's routes for ever.
    const auto server = GetServer();
    element->SetParent(Self());
    // Insert marks the element, refuses a second entry of the same object,
    // and runs this resource's post-add callback (a throw is logged).
    if (!Insert(element)) {
        return false;
    }
    if (server) {
        const auto routes = element->GetRoutes();
        server->GetRouter().InsertRoutes(ara::rest::IteratorRange(routes.cbegin(), routes.cend()));
        server->Autosubscribe(*element);
    }
    if (util::LogLevel::IsDebugEnabled(GetLogger())) {
        GetLogger().LogDebug() << "Element (" << element->GetName() << ") has been added.";
    }
    return true;
}

void ServerResource::Remove(const ara::rest::Uuid& id)
{
    const auto lock = LockChildren();
    const auto server = GetServer();
    const auto position = FindByUuid(id.ToString());
    if (position == end()) {
        return;
    }
    const std::shared_ptr<ServerElement> element = *position;
    if (server) {
        server->SendElementGone(*element);
        server->CancelAutosubscription(*element);
        element->ClearRouting(server->GetRouter());
    }
    // Erase marks it deleted and new and runs the post-remove callback of
    // its parent, which is still this resource.
    Erase(position);
    element->SetParent({});
    if (util::LogLevel::IsDebugEnabled(GetLogger())) {
        GetLogger().LogDebug() << "Element (" << element->GetName() << ") has been removed.";
    }
}

std::shared_ptr<BaseXObject> ServerResource::FindByNameRecursive(const std::string& name)
{
    const auto lock = LockChildren();
    const auto found = FindByName(name);
    return found == end() ? nullptr : std::shared_ptr<BaseXObject>(*found);
}

std::shared_ptr<BaseXObject> ServerResource::FindByUuidRecursive(const std::string& id)
{
    return FindElement(id);
}

std::shared_ptr<BaseXObject> ServerResource::FindByUriRecursive(const std::string& uri)
{
    const auto lock = LockChildren();
    const auto found = FindByUri(uri);
    return found == end() ? nullptr : std::shared_ptr<BaseXObject>(*found);
}

std::shared_ptr<ServerElement> ServerResource::FindElement(const std::string& id)
{
    const auto lock = LockChildren();
    const auto found = FindByUuid(id);
    return found == end() ? nullptr : *found;
}

ara::rest::Uri ServerResource::ElementUri(const ara::rest::Uuid& id) const
{
    return ara::rest::Uri::Builder(GetUri().ToString(false) + "/" + id.ToString(), ara::rest::GetDefaultAllocator())
        .ToUri();
}

XObjectEndpoint::RouteList ServerResource::GetRoutes()
{
    auto routes = XObjectEndpoint::GetRoutes();
    for (const auto& element : GetChildren()) {
        if (element) {
            const auto own = element->GetRoutes();
            routes.insert(routes.end(), own.begin(), own.end());
        }
    }
    return routes;
}

void ServerResource::ClearRouting(ara::rest::Router& router)
{
    for (const auto& element : GetChildren()) {
        if (element) {
            element->ClearRouting(router);
        }
    }
    XObjectEndpoint::ClearRouting(router);
}

std::size_t ServerResource::GetQueryHash(const ara::rest::Uri& uri)
{
    QueryHandler<ServerElement> query(ara::rest::Uri(uri, ara::rest::GetDefaultAllocator()), this);
    nodes::ApplyLimits(query, *this);
    auto data = query.Process();
    if (!data) {
        return 0;
    }
    // The hash of what the websocket read sends, which is what the REST
    // server keeps for the data it sent: a page's paging part counts, and a
    // page that did not change is not sent again.
    auto answer = nodes::MakeWsList(query, std::move(data), nullptr);
    const auto hash = static_cast<std::size_t>(answer.Hash());
    // The read this change runs next for the subscriptions that are due
    // sends this very answer.
    if (QueryMemo::IsActive() && HasDefaultReadCallbacks()) {
        QueryMemo::Keep(this, uri.ToString(true), std::move(answer));
    }
    return hash;
}

ServerResource::Outcome ServerResource::OnQuery(const ara::rest::Uri& uri, ServerReply& reply)
{
    if (!TriggerPreGetCallback(reply)) {
        return Outcome::Handled;
    }
    QueryHandler<ServerElement> query(ara::rest::Uri(uri, ara::rest::GetDefaultAllocator()), this);
    nodes::ApplyLimits(query, *this);
    auto data = query.Process();
    reply.Send(nodes::MakeListAnswer(query, std::move(data)));
    TriggerPostGetCallback();
    return Outcome::Handled;
}

ServerResource::Outcome ServerResource::OnWsQuery(const ara::rest::Uri& uri, ServerReply& reply)
{
    if (!TriggerPreGetCallback(reply)) {
        return Outcome::Handled;
    }
    if (QueryMemo::IsActive()) {
        auto kept = QueryMemo::Take(this, uri.ToString(true));
        // Checked again: a callback set since then has just run and may
        // have changed the elements.
        if (kept && HasDefaultReadCallbacks()) {
            std::move(kept).SendTo(reply);
            TriggerPostGetCallback();
            return Outcome::Handled;
        }
    }
    QueryHandler<ServerElement> query(ara::rest::Uri(uri, ara::rest::GetDefaultAllocator()), this);
    nodes::ApplyLimits(query, *this);
    auto data = query.Process();
    nodes::SendWsList(reply, query, std::move(data), nullptr);
    TriggerPostGetCallback();
    return Outcome::Handled;
}

ServerResource::Outcome ServerResource::OnPost(const ServerRequest& request, ServerReply& reply,
                                               const ara::rest::Matches& matches)
{
    if (util::LogLevel::IsVerboseEnabled(GetLogger())) {
        GetLogger().LogVerbose() << request.ToString();
    }
    if (IsFormPost(request)) {
        reply.SendBadRequest();
        return Outcome::Handled;
    }
    if (matches.Count() != 0) {
        return Outcome::Declined;
    }
    ApplyServerSettings(reply);
    const ara::rest::ogm::Object& body = request.GetObject().get();
    const auto& uri = request.GetHeader().GetUri();
    if (uri.HasQuery()) {
        return OnPostQuery(uri, body, reply);
    }
    if (body.HasField("id")) {
        const ara::rest::Uuid id(ElementIdText(body));
        if (!id.IsNull() && FindElement(id.ToString())) {
            reply.SendBadRequest();
            return Outcome::Handled;
        }
    }
    return AddElement(body, reply);
}

ServerResource::Outcome ServerResource::OnPut(const ServerRequest& request, ServerReply& reply,
                                              const ara::rest::Matches& matches)
{
    ApplyServerSettings(reply);
    const ara::rest::ogm::Object& body = request.GetObject().get();
    const std::string text = matches.Count() != 0 ? matches.Get(0).Get() : ElementIdText(body);
    const ara::rest::Uuid id(text);
    if (id.IsNull() || FindElement(id.ToString())) {
        reply.SendBadRequest();
        return Outcome::Handled;
    }
    return AddElement(body, reply);
}

ServerResource::Outcome ServerResource::AddElement(const ara::rest::ogm::Object& body, ServerReply& reply)
{
    return nodes::Guarded(GetLogger(), "Element add failed, details:", reply, [&] {
        const auto server = GetServer();
        if (!server) {
            reply.SendInternalError();
            return Outcome::Handled;
        }
        const auto id = ara::rest::Uuid::MakeV4();
        const auto uri = ElementUri(id);
        const auto element = MakeElement(id, uri, std::string());
        if (!element) {
            reply.SendInternalError();
            return Outcome::Handled;
        }
        element->Update(body);
        // The body never chooses the identity.
        element->SetUri(uri);
        element->SetUuid(id);
        if (!TriggerPreAddCallback(element, body, reply)) {
            return Outcome::Handled;
        }
        Add(element);
        const auto location = ara::rest::Uri::Builder(server->GetAbsoluteUri(), ara::rest::GetDefaultAllocator())
                                  .Path(uri.GetPath())
                                  .ToUri();
        reply.GetHeader().SetField("Location", location.ToString(false));
        reply.SendCreated();
        return Outcome::Handled;
    });
}

ServerResource::Outcome ServerResource::OnDelete(const ServerRequest& request, ServerReply& reply,
                                                 const ara::rest::Matches& matches)
{
    if (matches.Count() != 0) {
        return Outcome::Declined;
    }
    ApplyServerSettings(reply);
    if (util::LogLevel::IsVerboseEnabled(GetLogger())) {
        GetLogger().LogVerbose() << request.ToString();
    }
    const auto& uri = request.GetHeader().GetUri();
    if (!uri.HasQuery()) {
        // The resource as a whole cannot be deleted.
        reply.SendBadRequest();
        return Outcome::Handled;
    }
    return nodes::Guarded(GetLogger(), "Element delete failed, details:", reply, [&] {
        QueryHandler<ServerElement> query(ara::rest::Uri(uri, ara::rest::GetDefaultAllocator()), this);
        query.usePaging = false;
        query.useSorting = false;
        const auto matched = query.Process();
        if (!matched || matched->GetSize() == 0) {
            reply.SendNotFound();
            return Outcome::Handled;
        }
        return DeleteElements(*matched, reply);
    });
}

ServerResource::Outcome ServerResource::OnPostQuery(const ara::rest::Uri& uri, const ara::rest::ogm::Object& body,
                                                    ServerReply& reply)
{
    return nodes::Guarded(GetLogger(), "Element update failed, details:", reply, [&] {
        // Filters, then "$fields" and "$expand" decide which elements the
        // body updates; the identity fields stay so each can be found.
        QueryHandler<ServerElement> query(ara::rest::Uri(uri, ara::rest::GetDefaultAllocator()), this);
        query.usePaging = false;
        query.useSorting = false;
        query.keepReferenceFields = true;
        const auto matched = query.Process();
        if (!matched || matched->GetSize() == 0) {
            reply.SendNotFound();
            return Outcome::Handled;
        }
        return UpdateElements(body, *matched, reply);
    });
}

ServerResource::Outcome ServerResource::UpdateElements(const ara::rest::ogm::Object& update,
                                                       const ara::rest::ogm::Array& matched, ServerReply& reply)
{
    std::vector<std::shared_ptr<ServerElement>> allowed;
    for (const auto& node : matched) {
        const auto* object = nodes::AsObject(node);
        if (object == nullptr) {
            continue;
        }
        const auto element = FindElement(ElementIdText(*object));
        if (!element) {
            continue;
        }
        // Without a callback in effect a change is refused, as everywhere.
        const auto callback = element->GetPreUpdateCallback();
        if (!nodes::AskPre(GetLogger(), "PreUpdateCallback throws:", reply,
                           [&] { return callback && callback(element, update, reply); })) {
            return Outcome::Handled;
        }
        allowed.push_back(element);
    }
    for (const auto& element : allowed) {
        element->Update(update);
    }
    reply.SendSuccess();
    return Outcome::Handled;
}

ServerResource::Outcome ServerResource::DeleteElements(const ara::rest::ogm::Array& matched, ServerReply& reply)
{
    const auto server = GetServer();
    if (!server) {
        reply.SendInternalError();
        return Outcome::Handled;
    }
    std::vector<std::shared_ptr<ServerElement>> allowed;
    for (const auto& node : matched) {
        const auto* object = nodes::AsObject(node);
        if (object == nullptr) {
            continue;
        }
        const auto element = FindElement(ElementIdText(*object));
        if (!element) {
            continue;
        }
        const auto callback = element->GetPreRemoveCallback();
        if (!nodes::AskPre(GetLogger(), "PreRemoveCallback throws:", reply,
                           [&] { return callback && callback(element, reply); })) {
            return Outcome::Handled;
        }
        if (IsSubscribed(server->GetSubscriptionStatus(*element))) {
            reply.SendConflict();
            return Outcome::Handled;
        }
        allowed.push_back(element);
    }
    for (const auto& element : allowed) {
        Remove(element->GetUuid());
    }
    reply.SendSuccess();
    return Outcome::Handled;
}

} // namespace wexa
