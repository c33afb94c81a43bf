/*
 * Keeps a local proxy of a service: its own fields and the list of its resources, both filled from
 * the server or from notifications. Refresh and the GetResources calls that take a Uri or a query
 * go through FetchList, which walks the pages and has each entry read by ParseResource; Refresh
 * and the array form of Update then merge the result into the held list, while those two
 * GetResources calls just return it. The loaded flag is set after a merge, since GetChildCount
 * trusts the held list once it is set. Fields are guarded by the data mutex, the next-page offset
 * by a mutex of its own.
 */
#include "wexa/service.h"

#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

#include "ara/log/logger.h"
#include "ara/rest/client.h"
#include "ara/rest/exception.h"
#include "ara/rest/ogm/copy.h"
#include "ara/rest/ogm/get.h"
#include "ara/rest/ogm/scalars.h"
#include "ara/rest/ogm/visit.h"
#include "ara/rest/reply.h"
#include "list/child_lookup.h"
#include "list/let_go.h"
#include "list/parse_children.h"
#include "proxy/notification_worker.h"
#include "service/resource_list.h"
#include "wexa/format/version.h"
#include "wexa/property.h"
#include "wexa/query.h"
#include "wexa/format/service_category.h"
#include "wexa/util/log_level.h"

namespace wexa {

namespace {

namespace ogm = ara::rest::ogm;

// `uri` completed from the service's Uri where it lacks host, scheme or
// port (the port from the description's "port" when it has one).
ara::rest::Uri completed_from_service(ara::rest::Uri uri, const ara::rest::Uri& service, std::optional<long> port)
{
    // The port first: SetScheme gives a Uri without one its scheme's
    // default, which would hide that the port was missing.
    if (!uri.HasPort()) {
        // A port in the Uri itself wins, then the description's, then the service's. For
        // "/svc/doors" from a service at port 8080 the result has 8080, or 9000 if the description
        // says so. ParseResource has checked the range, so the cast loses nothing.
        if (port) {
            uri.SetPort(static_cast<std::uint16_t>(*port));
        } else if (service.HasPort()) {
            uri.SetPort(service.GetPort());
        }
    }
    // Host and scheme are filled in separately, so a Uri that lacks just one of them keeps the
    // other.
    if (!uri.HasHost() && service.HasHost()) {
        uri.SetHost(service.GetHost());
    }
    if (!uri.HasScheme() && service.HasScheme()) {
        uri.SetScheme(service.GetScheme());
    }
    return uri;
}

// Turns the end iterator into an empty pointer. The caller must hold the children's lock, as the
// iterator points into the live list.
std::shared_ptr<BaseXObject> found_resource(Container<Resource>& list, Container<Resource>::iterator it)
{
    return it == list.end() ? std::shared_ptr<BaseXObject>() : std::shared_ptr<BaseXObject>(*it);
}

// A copy of the message's field `name`, empty when there is none.
std::shared_ptr<ara::rest::Pointer<ogm::Value>> copied_field(const ogm::Object& message, const char* name)
{
    const auto field = message.Find(name);
    // Three cases count as absent: no such field, an empty entry, and a field without a value.
    if (field == message.end() || !*field || (*field)->GetValue() == nullptr) {
        return {};
    }
    // A deep copy, because the task that reads it runs after the handler has returned. The
    // shared_ptr lets the task's lambda hold it by copy.
    return std::make_shared<ara::rest::Pointer<ogm::Value>>(
        ogm::Copy<ogm::Value>(*(*field)->GetValue(), ara::rest::GetDefaultAllocator()));
}

} // namespace

// The fields are created up front, so that AppendToArray and ArrayTexts find their arrays before
// the server has told anything.
Service::Service(const std::shared_ptr<ara::rest::Client>& client, const ara::rest::Uuid& id,
                 const ara::rest::Uri& uri, const std::string& name)
    : XObject(client, id, uri, name)
{
    AddProperty<ogm::String>(*this, "description");
    AddProperty<ogm::Int>(*this, "port");
    AddArrayProperty(*this, "privileges");
    AddArrayProperty(*this, "versions");
    AddArrayProperty(*this, "serviceCategories");
}

Service::~Service() = default;

// Needs a service owned by a shared_ptr: shared_from_this throws otherwise, and so it cannot be
// used in the constructor.
std::shared_ptr<Service> Service::Self()
{
    return std::static_pointer_cast<Service>(shared_from_this());
}

int Service::GetObjectType() const
{
    return kService;
}

bool Service::Fetch()
{
    return Refresh(true);
}

std::size_t Service::GetChildCount() const
{
    // The count is const but loads lazily, hence the const_cast. If the fetch fails the service
    // stays unloaded, the count of what is held is returned, and the next call tries again.
    if (!IsLoaded()) {
        const_cast<Service*>(this)->Fetch();
    }
    return Container<Resource>::GetChildCount();
}

// Gives the last next link seen by any fetch of this service. A fetch without such a link leaves
// the old value standing, so a query takes its offset from its own fetch.
std::string Service::GetNextPageOffset() const
{
    std::lock_guard lock(m_offset_mutex);
    return m_next_page_offset;
}

Service::Resources Service::GetResources(bool fetch)
{
    // An empty list counts as not fetched yet, so a service that really has no resources is asked
    // again on every call.
    if (fetch || GetChildren().empty()) {
        Fetch();
    }
    return GetChildren();
}

// The list goes to the caller only; the held one is not replaced. A further page can be seen
// through GetNextPageOffset.
Service::Resources Service::GetResources(const ara::rest::Uri& uri, bool query_mode, bool reuse, bool slash)
{
    std::string next_offset;
    bool described = false;
    auto resources = FetchList(uri, query_mode, reuse, slash, next_offset, described);
    if (described) {
        SetLoaded(true);
    }
    return resources;
}

// Both results besides the list are out parameters: next_offset is written only if the answer
// names a next page, so callers start with an empty text, and described tells that the answer held
// the service's own fields. Marking the service loaded is left to the caller, who knows when the
// list is in place.
Service::Resources Service::FetchList(const ara::rest::Uri& uri, bool query_mode, bool reuse, bool slash,
                                      std::string& next_offset, bool& described)
{
    // The local copy keeps the client alive for the whole walk, even if another thread clears the
    // service's client meanwhile.
    const auto client = GetClient();
    if (!client) {
        throw std::runtime_error("No HTTP client available");
    }
    // Comes before any request: the call waits for its answer, which a REST event thread would
    // have to deliver itself.
    detail::RefuseOnEventThread("Resource list of " + uri.ToString(false));
    detail::ListFetch fetch;
    PrepareListFetch(fetch, uri, query_mode, reuse, slash, kServiceRegistry);
    auto result = detail::FetchResourceList(*client, *this, fetch, GetLogger(), described);
    if (result.next_page_offset) {
        // The caller gets its own copy, since another thread's fetch may overwrite the member as
        // soon as the lock is released.
        next_offset = *result.next_page_offset;
        std::lock_guard lock(m_offset_mutex);
        m_next_page_offset = *result.next_page_offset;
    }
    // A member of a local is not moved by a plain return, so without std::move the list would be
    // copied.
    return std::move(result.items);
}

Service::Resources Service::GetResources(ResourceQuery& query, bool slash)
{
    // The query's parameters are added to the service's own Uri; the fetch then runs in query mode
    // and with reuse, so held resources can be handed back.
    const auto uri = ara::rest::Uri::Builder(GetUri()).Query(query).ToUri();
    // Only this fetch's own next link counts for the query, never one that
    // an earlier fetch of the service saw.
    std::string next_offset;
    bool described = false;
    auto resources = FetchList(uri, true, true, slash, next_offset, described);
    // Set even when empty, which clears an offset left in the query from an earlier page and tells
    // the caller that there is no further one.
    query.SetNextPageOffset(next_offset);
    if (described) {
        SetLoaded(true);
    }
    return resources;
}

// An entry without id, uri or name gives an empty pointer, while one with an unusable port or uri
// throws.
std::shared_ptr<Resource> Service::ParseResource(const ogm::Object& object)
{
    if (!object.HasField("id") || !object.HasField("uri") || !object.HasField("name")) {
        return {};
    }
    const std::string id = ogm::Get<ogm::String>(object, "id").GetValue();
    const std::string uri_text = ogm::Get<ogm::String>(object, "uri").GetValue();
    const std::string name = ogm::Get<ogm::String>(object, "name").GetValue();
    std::optional<long> port;
    if (object.HasField("port")) {
        port = ogm::Get<ogm::Int>(object, "port").GetValue();
        // Checked before the value is narrowed to 16 bits: 70000 would otherwise turn into port
        // 4464 without notice.
        if (*port < 1 || *port > 65535) {
            throw std::runtime_error("port " + std::to_string(*port) + " of resource " + name + " is out of range");
        }
    }
    const auto own = GetUri();
    const auto uri = completed_from_service(ara::rest::Uri::Builder(uri_text).ToUri(), own, port);
    if (util::LogLevel::IsInfoEnabled(GetLogger())) {
        GetLogger().LogInfo() << "Found resource" << name << "from service" << own.ToString(false) << "in uri"
                              << uri.ToString(false);
    }
    auto resource = ara::rest::MakeSharedPointer<Resource>(GetClient(), ara::rest::Uuid(id), uri, name);
    // The proxy keeps its Uri as text; one that comes out empty or does not
    // read back the same (a stray "%") would leave a proxy addressing
    // nothing.
    if (uri.ToString(false).empty() || !(resource->GetUri() == uri)) {
        throw std::runtime_error("uri " + uri_text + " of resource " + name + " does not read back as a Uri");
    }
    if (object.HasField("description")) {
        resource->SetDescription(ogm::Get<ogm::String>(object, "description").GetValue());
    }
    return resource;
}

// Hands Self() on to the parsing, so the service must already be owned by a shared_ptr here.
Service::Resources Service::ParseResources(const ogm::Array& array, bool reuse)
{
    return detail::ParseChildren<Resource>(*this, *this, Self(), array, reuse, "Skipped a resource of service",
                                            [this](const ogm::Object& object) { return ParseResource(object); });
}

void Service::MergeList(const Resources& fetched)
{
    Merge(fetched);
}

// Takes a list that was pushed by a notification. It is parsed whole before the merge, so an
// exception in parsing leaves the held list as it was and gives false.
bool Service::Update(const ogm::Array& source)
{
    try {
        MergeList(ParseResources(source, false));
        SetLoaded(true);
        return CallPostUpdateCallback();
    } catch (const std::exception& error) {
        GetLogger().LogError() << "Failed to parse resources from subscription:" << error.what();
        return false;
    }
}

bool Service::Refresh(bool slash)
{
    // Taken once at the start: the answer's "service" object may change the Uri during the fetch,
    // and the messages should name the one that was asked.
    const std::string text = GetUri().ToString(false);
    // Stands outside the try block, so the refusal reaches the caller as an exception and is not
    // logged and turned into false like a failed fetch.
    detail::RefuseOnEventThread("Refresh of service " + text);
    if (util::LogLevel::IsInfoEnabled(GetLogger())) {
        GetLogger().LogInfo() << "Refreshing service" << text << "from server";
    }
    try {
        const ListRefresh refresh(*this);
        std::string next_offset;
        bool described = false;
        // The fetch is complete before MergeList starts, so a failure on any page keeps the old
        // list.
        MergeList(FetchList(GetUri(), false, false, slash, next_offset, described));
        // Loaded once the list is in place, not when the first page told
        // the service's fields.
        if (described) {
            SetLoaded(true);
        }
        return true;
    } catch (const std::exception& error) {
        GetLogger().LogWarn() << "Failed to refresh service" << text << ": " << error.what();
        return false;
    }
}

bool Service::Add(const std::shared_ptr<Resource>& resource)
{
    // Asked for first: if the service has no shared owner this throws before the resource is
    // touched.
    const auto self = Self();
    if (!resource) {
        return false;
    }
    // Parent and client are set before the insertion, so a thread that finds the resource in the
    // list finds it connected.
    resource->SetParent(self);
    resource->SetClient(GetClient());
    return Insert(resource);
}

bool Service::Remove(const std::shared_ptr<Resource>& resource)
{
    if (!resource) {
        return false;
    }
    // No remove callback: the service lets the resource go on purpose.
    return detail::LetChildGo(*this, resource, [&] {
        resource->SetParent({});
        resource->SetClient({});
    });
}

bool Service::Remove(const ara::rest::Uuid& id)
{
    const auto resource = detail::ChildByUuid(*this, id);
    return resource ? Remove(resource) : false;
}

bool Service::RemoveChild(const std::shared_ptr<BaseXObject>& child)
{
    // A child of another kind casts to null and gives false, as does a null child.
    const auto resource = std::dynamic_pointer_cast<Resource>(child);
    return resource ? Remove(resource) : false;
}

// Fetches first if nothing is held. A failed fetch only returns false, so the search then runs
// over an empty list. The service's own resources are tried before anything below them.
std::shared_ptr<BaseXObject> Service::FindByUuidRecursive(const std::string& id)
{
    if (GetChildren().empty()) {
        Fetch();
    }
    return detail::FindHereThenBelow(
        *this, [&] { return FindByUuid(id); }, [&](Resource& resource) { return resource.FindByUuidRecursive(id); });
}

// Loads an empty list in the same way as the Uuid search, so this too may wait for the server.
std::shared_ptr<BaseXObject> Service::FindByNameRecursive(const std::string& name)
{
    if (GetChildren().empty()) {
        Fetch();
    }
    return detail::FindHereThenBelow(
        *this, [&] { return FindByName(name); }, [&](Resource& resource) { return resource.FindByNameRecursive(name); });
}

// Searches what is held and does not fetch, unlike the searches by Uuid and name.
std::shared_ptr<BaseXObject> Service::FindByUriRecursive(const std::string& uri)
{
    return FindByUriRecursive(uri, false);
}

std::shared_ptr<BaseXObject> Service::FindByUriRecursive(const std::string& uri, bool fetch)
{
    if (fetch && GetChildren().empty()) {
        Fetch();
    }
    try {
        const auto wanted = ara::rest::Uri::Builder(uri).ToUri();
        // FindByUri returns an iterator, so the lock must last until found_resource has copied the
        // pointer. It ends with the try block, before the loop below, where each resource's search
        // may wait for the server.
        const auto lock = LockChildren();
        if (auto own = found_resource(*this, FindByUri(wanted))) {
            return own;
        }
    } catch (const std::exception&) {
        // A text that is no Uri names nothing.
        return {};
    }
    for (const auto& resource : GetChildren()) {
        if (auto hit = resource->FindByUriRecursive(uri, fetch)) {
            return hit;
        }
    }
    return {};
}

// Tries the service itself, then each held resource, and requests nothing from here.
std::shared_ptr<BaseXObject> Service::FindKnownByUri(const std::string& uri)
{
    if (auto self = XObject::FindKnownByUri(uri)) {
        return self;
    }
    for (const auto& resource : GetChildren()) {
        if (auto hit = resource->FindKnownByUri(uri)) {
            return hit;
        }
    }
    return {};
}

XObject::NotificationHandler Service::GetNotificationHandler()
{
    // The handler must not keep the service alive, so it and its tasks hold a weak pointer. The
    // raw pointer in the keys only tells services apart.
    const std::weak_ptr<Service> weak = Self();
    // The resource list and the service's own fields are kept apart, so
    // that the newest of one never replaces an unapplied one of the other.
    const detail::NotificationKey list_key{this, "data"};
    const detail::NotificationKey fields_key{this, "service"};
    return [weak, list_key, fields_key](const ogm::Object& message) {
        // Saves copying the fields for a service that is gone; each task still locks again, as the
        // service may go between posting and running.
        if (weak.expired()) {
            return;
        }
        if (auto data = copied_field(message, "data")) {
            detail::PostNotificationTask(list_key, [weak, data] {
                if (const auto self = weak.lock()) {
                    // Only an array is taken as a list; the "service" task below likewise accepts
                    // only an object.
                    ogm::Visit(**data, [&](const ogm::Array& list) { self->Update(list); });
                }
            });
        }
        if (auto service = copied_field(message, "service")) {
            detail::PostNotificationTask(fields_key, [weak, service] {
                if (const auto self = weak.lock()) {
                    ogm::Visit(**service, [&](const ogm::Object& fields) { self->Update(fields); });
                }
            });
        }
    };
}

std::string Service::GetDescription()
{
    return GetStringProperty(*this, "description");
}

bool Service::SetDescription(const std::string& description)
{
    return SetStringProperty(*this, "description", description, false);
}

std::uint16_t Service::GetPort()
{
    // Keeps the low 16 bits of the stored number: 8080 stays 8080, while 65536 would read as 0.
    return static_cast<std::uint16_t>(GetIntProperty(*this, "port") & 0xffff);
}

bool Service::SetPort(std::uint16_t port)
{
    return SetNumberProperty(*this, "port", port, false);
}

void Service::AppendToArray(const char* field, const std::string& text)
{
    // GetOGM gives the live graph and not a copy, so the lock must cover both the lookup and the
    // append.
    std::lock_guard lock(GetDataMutex());
    auto* graph = GetOGM();
    if (graph == nullptr) {
        throw ara::rest::DataModelException(std::string("Field '") + field + "' does not exist");
    }
    auto* allocator = ara::rest::GetDefaultAllocator();
    ogm::Get<ogm::Array>(*graph, field)
        .Append(ara::rest::Pointer<ogm::Value>(ara::rest::MakePointer<ogm::String>(allocator, text)));
}

// Copies the texts out under the lock, so callers can parse them without it. Empty entries and
// values that are not strings are left out.
std::vector<std::string> Service::ArrayTexts(const char* field) const
{
    std::vector<std::string> texts;
    std::lock_guard lock(GetDataMutex());
    const auto* graph = GetOGM();
    if (graph == nullptr) {
        throw ara::rest::DataModelException(std::string("Field '") + field + "' does not exist");
    }
    for (const auto& value : ogm::Get<ogm::Array>(*graph, field)) {
        if (value && value->GetType() == ogm::kString) {
            texts.push_back(static_cast<const ogm::String&>(*value).GetValue());
        }
    }
    return texts;
}

std::vector<std::string> Service::GetPrivileges()
{
    return ArrayTexts("privileges");
}

void Service::AddPrivilege(const std::string& privilege)
{
    AppendToArray("privileges", privilege);
}

std::vector<format::Version> Service::GetVersions()
{
    std::vector<format::Version> versions;
    for (const auto& text : ArrayTexts("versions")) {
        versions.emplace_back(text);
    }
    return versions;
}

void Service::AddVersion(const format::Version& version)
{
    AppendToArray("versions", version.GetValue());
}

void Service::AddVersion(const std::string& version)
{
    const format::Version parsed(version);
    // A text that parses to the zero version is dropped without an error, so the caller gets no
    // sign that nothing was added.
    if (!parsed.IsZero()) {
        AddVersion(parsed);
    }
}

std::vector<format::ServiceCategory> Service::GetServiceCategories()
{
    std::vector<format::ServiceCategory> categories;
    for (const auto& text : ArrayTexts("serviceCategories")) {
        // The try stands inside the loop, so one unreadable category is logged and skipped and the
        // others are still returned.
        try {
            categories.emplace_back(text);
        } catch (const std::exception& error) {
            GetLogger().LogError() << "Skipped a service category of" << GetUri().ToString(false) << ": "
                                   << error.what();
        }
    }
    return categories;
}

void Service::AddServiceCategory(const format::ServiceCategory& category)
{
    AppendToArray("serviceCategories", category.GetValue());
}

void Service::AddServiceCategory(const std::string& category)
{
    // The text is parsed before the array is touched, so one that is no category throws to the
    // caller and adds nothing.
    AddServiceCategory(format::ServiceCategory(category));
}

} // namespace wexa
