/*
 * Holds a service's own data as named fields, keeps its child resources attached to the server,
 * and answers reads of both. The list-valued fields go through RewriteArray and ArrayTexts, which
 * take the data mutex. Add, Remove and the recursive searches take the children lock instead, and
 * Add gives a resource the service's mutex so that one lock covers both. OnQuery and OnWsQuery run
 * the pre-GET callback, then a query over the resources, then send the result, with PublicObject
 * keeping the privileges out of it, and end with the post-GET callback. Schedule needs an attached
 * service whose server has a running executor.
 */
#include "wexa/server_service.h"

#include <exception>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "ara/log/logger.h"
#include "ara/log/logging.h"
#include "ara/rest/allocator.h"
#include "ara/rest/ogm/array.h"
#include "ara/rest/ogm/field.h"
#include "ara/rest/ogm/get.h"
#include "ara/rest/ogm/scalars.h"
#include "nodes/find_below.h"
#include "nodes/list_answer.h"
#include "query/filter.h"
#include "wexa/query_handler.h"
#include "wexa/server.h"
#include "wexa/format/service_category.h"
#include "wexa/util/log_level.h"

namespace wexa {

namespace {

ara::rest::Pointer<ara::rest::ogm::Value> ServiceText(const std::string& text)
{
    return ara::rest::MakePointer<ara::rest::ogm::String>(ara::rest::GetDefaultAllocator(), text);
}

// The logger is created on the first call and the reference kept for later ones; the
// initialisation of a local static is thread-safe.
ara::log::Logger& CategoryVisitLogger()
{
    static ara::log::Logger& logger = ara::log::CreateLogger("RS", "NX Halvitra REST");
    return logger;
}

// What the websocket read of a service's resource list sends: the
// resources cut down to their references, and `shown` (the service without
// its privileges); `refused` when the query used a property filter or "$q",
// which the list does not accept.
struct WsResources {
    nodes::WsAnswer answer;
    bool refused = false;
};

// The query is run even when it is going to be refused, so a caller that must not send such a list
// has to look at `refused` first.
WsResources WsResourceList(ServerService& service, const ara::rest::Uri& uri,
                           ara::rest::Pointer<ara::rest::ogm::Object> shown)
{
    QueryHandler<ServerResource> query(ara::rest::Uri(uri, ara::rest::GetDefaultAllocator()), &service);
    nodes::ApplyLimits(query, service);
    query.flatExpansion = true;
    query.referencesOnly = true;
    auto data = query.Process();
    // PublicObject gives null when ToOGM does; an empty object stands in, so MakeWsList gets an
    // object in either case.
    if (!shown) {
        shown = ara::rest::MakePointer<ara::rest::ogm::Object>(ara::rest::GetDefaultAllocator());
    }
    return {nodes::MakeWsList(query, std::move(data), std::move(shown)),
            query.IsFiltered() || query.IsFreeTextFiltered()};
}

} // namespace

// The accessors below find these fields by the same literal names, so a field renamed here has to
// be renamed there too.
ServerService::ServerService(const ara::rest::Uuid& id, const ara::rest::Uri& uri, std::string name)
    : XObjectEndpoint(id, uri, std::move(name))
{
    AddField<ara::rest::ogm::String>("description");
    AddField<ara::rest::ogm::Int>("port");
    AddField<ara::rest::ogm::Array>("serviceCategories");
    AddField<ara::rest::ogm::Array>("privileges");
    AddField<ara::rest::ogm::Array>("versions");
}

ServerService::~ServerService() = default;

std::string ServerService::GetDescription()
{
    return GetStringValue("description");
}

bool ServerService::SetDescription(const std::string& description)
{
    return SetStringValue("description", description, false);
}

// Keeps the low 16 bits of the stored integer: 8080 comes back as 8080, but 65537 as 1 and -1 as
// 65535. SetPort cannot store such values, since its parameter is already 16 bits wide.
std::uint16_t ServerService::GetPort()
{
    return static_cast<std::uint16_t>(GetIntValue("port") & 0xFFFF);
}

bool ServerService::SetPort(std::uint16_t port)
{
    return SetIntValue("port", static_cast<long>(port), false);
}

// Runs `each` on the named array while the data mutex is held, so the callback should stay short
// and keep to the array. Without an object it returns silently and `each` is not called, so the
// setters built on it report nothing in that case.
template <typename Each>
void ServerService::RewriteArray(const char* name, Each each)
{
    std::lock_guard lock(GetDataMutex());
    auto* object = GetOGM();
    if (object == nullptr) {
        return;
    }
    auto& array = ara::rest::ogm::Get<ara::rest::ogm::Array>(*object, name);
    each(array);
}

// Copies the strings out under the data mutex, so callers parse them after it is released. Null
// entries and values of another type are left out, and the result can be shorter than the array.
std::vector<std::string> ServerService::ArrayTexts(const char* name) const
{
    std::vector<std::string> texts;
    std::lock_guard lock(GetDataMutex());
    const auto* object = GetOGM();
    if (object == nullptr) {
        return texts;
    }
    for (const auto& value : ara::rest::ogm::Get<ara::rest::ogm::Array>(*object, name)) {
        // The static_cast below checks nothing itself; this type test is what makes it valid.
        if (value && value->GetType() == ara::rest::ogm::kString) {
            texts.push_back(static_cast<const ara::rest::ogm::String&>(*value).GetValue());
        }
    }
    return texts;
}

// Clearing and refilling happen in one RewriteArray call, under one hold of the mutex, so
// ArrayTexts sees the old list or the new one and not a part of it.
void ServerService::SetServiceCategories(const std::vector<format::ServiceCategory>& categories)
{
    RewriteArray("serviceCategories", [&](ara::rest::ogm::Array& array) {
        array.Clear();
        for (const auto& category : categories) {
            array.Append(ServiceText(category.GetValue()));
        }
    });
}

// Appends without looking for an equal entry: adding the same category twice stores it twice.
void ServerService::AddServiceCategory(const format::ServiceCategory& category)
{
    RewriteArray("serviceCategories",
                 [&](ara::rest::ogm::Array& array) { array.Append(ServiceText(category.GetValue())); });
}

// The text is converted before the array is touched, so a conversion that throws leaves the stored
// list as it was.
void ServerService::AddServiceCategory(const std::string& category)
{
    AddServiceCategory(format::ServiceCategory(category));
}

// Converts the stored texts one by one. A text that ServiceCategory rejects by throwing is logged
// and skipped, so one bad entry among three still yields the other two.
std::vector<format::ServiceCategory> ServerService::GetServiceCategories()
{
    std::vector<format::ServiceCategory> categories;
    for (const auto& text : ArrayTexts("serviceCategories")) {
        try {
            categories.emplace_back(text);
        } catch (const std::exception& error) {
            CategoryVisitLogger().LogError() << "Failed to call Visit. Visitor throws, details:" << error.what();
        }
    }
    return categories;
}

void ServerService::SetPrivileges(const std::vector<std::string>& privileges)
{
    RewriteArray("privileges", [&](ara::rest::ogm::Array& array) {
        array.Clear();
        for (const auto& privilege : privileges) {
            array.Append(ServiceText(privilege));
        }
    });
}

void ServerService::AddPrivilege(const std::string& privilege)
{
    RewriteArray("privileges", [&](ara::rest::ogm::Array& array) { array.Append(ServiceText(privilege)); });
}

std::vector<std::string> ServerService::GetPrivileges()
{
    return ArrayTexts("privileges");
}

// Goes through AddVersion for its validity check: of three versions with one malformed, two are
// stored and one is logged. The caller is not told which were dropped.
void ServerService::SetVersions(const std::vector<format::Version>& versions)
{
    RewriteArray("versions", [](ara::rest::ogm::Array& array) { array.Clear(); });
    for (const auto& version : versions) {
        AddVersion(version);
    }
}

void ServerService::SetVersions(const std::vector<std::string>& versions)
{
    RewriteArray("versions", [](ara::rest::ogm::Array& array) { array.Clear(); });
    for (const auto& version : versions) {
        AddVersion(version);
    }
}

void ServerService::AddVersion(const format::Version& version)
{
    if (!version.IsValid()) {
        GetLogger().LogWarn() << "Version" << version.GetValue() << "is malformed, ignoring";
        return;
    }
    RewriteArray("versions", [&](ara::rest::ogm::Array& array) { array.Append(ServiceText(version.GetValue())); });
}

void ServerService::AddVersion(const std::string& version)
{
    AddVersion(format::Version(version));
}

// Unlike AddVersion, this makes no validity check: a text that reached the array by another way is
// returned as a Version whose IsValid may be false.
std::vector<format::Version> ServerService::GetVersions()
{
    std::vector<format::Version> versions;
    for (const auto& text : ArrayTexts("versions")) {
        versions.emplace_back(text);
    }
    return versions;
}

bool ServerService::Add(const std::shared_ptr<ServerResource>& resource)
{
    if (!resource) {
        return false;
    }
    const auto lock = LockChildren();
    // Parent and mutex are set before Insert, so the resource is not among the children before it
    // has both.
    resource->SetParent(Self());
    resource->SetMutex(GetMutex());
    if (!Insert(resource)) {
        return false;
    }
    // A service that is not yet attached skips this step. Its resources' routes are still to be
    // had from GetRoutes, which collects them along with its own.
    if (const auto server = GetServer()) {
        const auto routes = resource->GetRoutes();
        server->GetRouter().InsertRoutes(ara::rest::IteratorRange(routes.cbegin(), routes.cend()));
        server->Autosubscribe(*resource);
    }
    if (util::LogLevel::IsDebugEnabled(GetLogger())) {
        GetLogger().LogDebug() << "Resource (" << resource->GetName() << ") has been added.";
    }
    return true;
}

void ServerService::Remove(const ara::rest::Uuid& id)
{
    const auto lock = LockChildren();
    const auto position = FindByUuid(id.ToString());
    if (position == end()) {
        return;
    }
    // This copy keeps the resource alive after Erase drops the list's own pointer; the steps after
    // it still use the resource.
    const std::shared_ptr<ServerResource> resource = *position;
    // The farewell comes before Erase and SetParent, while the resource still has its parent and
    // its place in the tree.
    if (const auto server = GetServer()) {
        server->SendElementGone(*resource);
        server->CancelAutosubscription(*resource);
        resource->ClearRouting(server->GetRouter());
    }
    Erase(position);
    resource->SetParent({});
    // The detached resource no longer shares the tree's lock.
    resource->SetMutex(ara::rest::MakeSharedPointer<std::recursive_mutex>());
    if (util::LogLevel::IsDebugEnabled(GetLogger())) {
        GetLogger().LogDebug() << "Resource (" << resource->GetName() << ") has been removed.";
    }
}

// The direct children are looked up first, and the lambda is the step down into a resource. Both
// happen under one children lock, so the tree cannot change between them. The mutex is recursive,
// so a resource that shares it can lock it again on the same thread.
std::shared_ptr<BaseXObject> ServerService::FindByNameRecursive(const std::string& name)
{
    const auto lock = LockChildren();
    return nodes::FoundOrBelow(*this, FindByName(name),
                               [&](ServerResource& resource) { return resource.FindByNameRecursive(name); });
}

std::shared_ptr<BaseXObject> ServerService::FindByUuidRecursive(const std::string& id)
{
    const auto lock = LockChildren();
    return nodes::FoundOrBelow(*this, FindByUuid(id),
                               [&](ServerResource& resource) { return resource.FindByUuidRecursive(id); });
}

std::shared_ptr<BaseXObject> ServerService::FindByUriRecursive(const std::string& uri)
{
    const auto lock = LockChildren();
    return nodes::FoundOrBelow(*this, FindByUri(uri),
                               [&](ServerResource& resource) { return resource.FindByUriRecursive(uri); });
}

// The service's own routes come first, then those of its resources in child order.
XObjectEndpoint::RouteList ServerService::GetRoutes()
{
    auto routes = XObjectEndpoint::GetRoutes();
    for (const auto& resource : GetChildren()) {
        if (resource) {
            const auto own = resource->GetRoutes();
            routes.insert(routes.end(), own.begin(), own.end());
        }
    }
    return routes;
}

// Takes the resources' routes out before the service's own, the reverse of the order in which
// GetRoutes lists them.
void ServerService::ClearRouting(ara::rest::Router& router)
{
    for (const auto& resource : GetChildren()) {
        if (resource) {
            resource->ClearRouting(router);
        }
    }
    XObjectEndpoint::ClearRouting(router);
}

// Both kinds of read and the query hash take the service from here, so the privileges stay out of
// all three. The result is null when ToOGM gives null.
ara::rest::Pointer<ara::rest::ogm::Object> ServerService::PublicObject() const
{
    auto object = ToOGM();
    if (object) {
        const auto privileges = object->Find("privileges");
        if (privileges != object->end()) {
            object->Remove(privileges);
        }
    }
    return object;
}

// The hash of what the websocket read sends (the resources cut down to their
// references, and the service itself), which is what the REST server keeps
// for the data it sent: a notification that leaves the service as its
// subscriber saw it sends nothing.
std::size_t ServerService::GetQueryHash(const ara::rest::Uri& uri)
{
    // Built by the same calls as the answer in OnWsQuery; a change to one without the other would
    // make the hashes disagree. `refused` is not looked at here, so a filtered URI gets a hash as
    // well.
    return static_cast<std::size_t>(WsResourceList(*this, uri, PublicObject()).answer.Hash());
}

ServerService::Outcome ServerService::OnQuery(const ara::rest::Uri& uri, ServerReply& reply)
{
    // A false return ends the read with nothing sent from here: the callback was handed the reply
    // and may have answered by itself.
    if (!TriggerPreGetCallback(reply)) {
        return Outcome::Handled;
    }
    QueryHandler<ServerResource> query(ara::rest::Uri(uri, ara::rest::GetDefaultAllocator()), this);
    nodes::ApplyLimits(query, *this);
    auto data = query.Process();
    if (query.IsFiltered() || query.IsFreeTextFiltered()) {
        GetLogger().LogWarn() << query::kFiltersRefusedWarning;
        reply.SendBadRequest();
        return Outcome::Handled;
    }
    // A path ending in "/" asks for the list alone.
    const auto& path = uri.GetPath().ToString(false);
    // "/vehicle" gets the service along with its list, "/vehicle/" the list alone. An empty path
    // counts as the first case, and testing it first keeps back() from being called on an empty
    // string.
    const bool with_service = path.empty() || path.back() != '/';
    reply.Send(nodes::MakeListAnswer(query, std::move(data), with_service ? PublicObject() : nullptr));
    TriggerPostGetCallback();
    return Outcome::Handled;
}

ServerService::Outcome ServerService::OnWsQuery(const ara::rest::Uri& uri, ServerReply& reply)
{
    if (!TriggerPreGetCallback(reply)) {
        return Outcome::Handled;
    }
    // Refused as the HTTP read refuses it: a subscriber is told so rather
    // than sent a list it did not ask for.
    auto list = WsResourceList(*this, uri, PublicObject());
    if (list.refused) {
        GetLogger().LogWarn() << query::kFiltersRefusedWarning;
        reply.SendBadRequest();
        return Outcome::Handled;
    }
    // SendTo can only be called on an rvalue and moves the content into the reply, so `list` must
    // not be used afterwards.
    std::move(list.answer).SendTo(reply);
    TriggerPostGetCallback();
    return Outcome::Handled;
}

// Answers with a list of one object holding just id, uri and name, wrapped with an OK status. No
// query is run, and neither GET callback is called.
ServerService::Outcome ServerService::OnIdentity(ServerReply& reply)
{
    ApplyServerSettings(reply);
    auto identity = ara::rest::MakePointer<ara::rest::ogm::Object>(ara::rest::GetDefaultAllocator());
    nodes::AppendField(*identity, "id", ServiceText(GetUuid().ToString()));
    nodes::AppendField(*identity, "uri", ServiceText(GetUri().ToString(false)));
    nodes::AppendField(*identity, "name", ServiceText(GetName()));
    auto list = ara::rest::MakePointer<ara::rest::ogm::Array>(ara::rest::GetDefaultAllocator());
    list->Append(std::move(identity));
    ResponseObject answer(ara::rest::MakePointer<OkStatus>(ara::rest::GetDefaultAllocator()), std::move(list));
    reply.Send(answer.ToOGM());
    return Outcome::Handled;
}

// A detached service or a stopped executor throws here, in the caller. What the task itself throws
// is stored in the future instead and comes out of its get().
std::future<void> ServerService::Schedule(std::function<void()>&& task, Microseconds delay)
{
    const auto server = GetServer();
    if (!server) {
        throw std::domain_error("Service is detached");
    }
    auto& executor = server->GetExecutor();
    if (!executor.IsRunning()) {
        throw std::domain_error("ScheduledTaskExecutor is not running");
    }
    std::packaged_task<void()> work(std::move(task));
    // The future has to be taken before `work` is moved away. Dropping it does not block, unlike
    // one from std::async.
    auto result = work.get_future();
    executor.Schedule(std::move(work), delay);
    return result;
}

} // namespace wexa
