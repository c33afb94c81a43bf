#include "wexa/resource.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

#include "ara/log/logger.h"
#include "ara/rest/client.h"
#include "ara/rest/ogm/copy.h"
#include "ara/rest/ogm/get.h"
#include "ara/rest/ogm/scalars.h"
#include "ara/rest/reply.h"
#include "ara/rest/request.h"
#include "list/let_go.h"
#include "list/parse_children.h"
#include "resource/element_list.h"
#include "wexa/property.h"
#include "wexa/query.h"
#include "wexa/util/log_level.h"

namespace wexa {

namespace {

namespace ogm = ara::rest::ogm;

// Runs `end` when the scope is left, however it is left.
template <typename End>
struct ScopeEnd {
    End end;
    ~ScopeEnd() { end(); }
};
template <typename End>
ScopeEnd(End) -> ScopeEnd<End>;

// `uri` completed from `base` where it lacks scheme, host or port (the
// port from `port` when given).
ara::rest::Uri completed(ara::rest::Uri uri, const ara::rest::Uri& base, std::optional<long> port)
{
    // Asked before the scheme is set, which may bring its default port.
    const bool had_port = uri.HasPort();
    if (!uri.HasHost() && base.HasHost()) {
        uri.SetHost(base.GetHost());
    }
    if (!uri.HasScheme() && base.HasScheme()) {
        uri.SetScheme(base.GetScheme());
    }
    if (!had_port) {
        if (port) {
            uri.SetPort(static_cast<std::uint16_t>(*port));
        } else if (base.HasPort()) {
            uri.SetPort(base.GetPort());
        }
    }
    return uri;
}

std::shared_ptr<BaseXObject> found(Container<Element>& list, Container<Element>::iterator it)
{
    return it == list.end() ? std::shared_ptr<BaseXObject>() : std::shared_ptr<BaseXObject>(*it);
}

} // namespace

Resource::Resource(const std::shared_ptr<ara::rest::Client>& client, const ara::rest::Uuid& id,
                   const ara::rest::Uri& uri, const std::string& name)
    : XObject(client, id, uri, name)
{
    AddField<ogm::String>("description");
}

Resource::~Resource() = default;

std::shared_ptr<Resource> Resource::Self()
{
    return std::static_pointer_cast<Resource>(shared_from_this());
}

int Resource::GetObjectType() const
{
    return kResource;
}

bool Resource::Fetch()
{
    return Refresh(true);
}

std::size_t Resource::GetChildCount() const
{
    if (!IsLoaded()) {
        const_cast<Resource*>(this)->Fetch();
    }
    return Container<Element>::GetChildCount();
}

std::string Resource::GetNextPageOffset() const
{
    std::lock_guard lock(m_offset_mutex);
    return m_next_page_offset;
}

Resource::Elements Resource::GetElements(bool fetch)
{
    if (fetch || GetChildren().empty()) {
        Fetch();
    }
    return GetChildren();
}

Resource::Elements Resource::GetElements(const ara::rest::Uri& uri, bool query_mode, bool reuse, bool slash)
{
    std::string next_offset;
    return FetchList(uri, query_mode, reuse, slash, next_offset);
}

Resource::Elements Resource::FetchList(const ara::rest::Uri& uri, bool query_mode, bool reuse, bool slash,
                                       std::string& next_offset)
{
    const auto client = GetClient();
    if (!client) {
        throw std::runtime_error("No HTTP client set");
    }
    detail::RefuseOnEventThread("Element list of " + uri.ToString(false));
    detail::ListFetch fetch;
    PrepareListFetch(fetch, uri, query_mode, reuse, slash, kService);
    auto result = detail::FetchElementList(*client, *this, fetch, GetLogger());
    if (result.next_page_offset) {
        next_offset = *result.next_page_offset;
        std::lock_guard lock(m_offset_mutex);
        m_next_page_offset = *result.next_page_offset;
    }
    return std::move(result.items);
}

Resource::Elements Resource::GetElements(ElementQuery& query, bool slash)
{
    const auto uri = ara::rest::Uri::Builder(GetUri()).Query(query).ToUri();
    // Only this fetch's own next link counts for the query, never one an
    // earlier fetch of the resource saw.
    std::string next_offset;
    auto elements = FetchList(uri, true, true, slash, next_offset);
    query.SetNextPageOffset(next_offset);
    return elements;
}

std::shared_ptr<Element> Resource::ParseElement(const ogm::Object& object)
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
        if (*port < 1 || *port > 65535) {
            throw std::runtime_error("port " + std::to_string(*port) + " of element " + name + " is out of range");
        }
    }
    const auto own = GetUri();
    const auto uri = completed(ara::rest::Uri::Builder(uri_text).ToUri(), own, port);
    if (util::LogLevel::IsInfoEnabled(GetLogger())) {
        GetLogger().LogInfo() << "Found element" << name << "from resource" << own.ToString(false) << "in uri"
                              << uri.ToString(false);
    }
    auto element = MakeElement(ara::rest::Uuid(id), uri, name);
    element->Update(object);
    // The object's "uri" (maybe a bare path) replaced the completed one.
    element->SetUri(uri);
    return element;
}

Resource::Elements Resource::ParseElements(const ogm::Array& array, bool reuse)
{
    return detail::ParseChildren<Element>(*this, *this, Self(), array, reuse, "Skipped an element of resource",
                                            [this](const ogm::Object& object) { return ParseElement(object); });
}

void Resource::MergeList(const Elements& fetched)
{
    const auto client = GetClient();
    for (const auto& element : fetched) {
        if (element && !element->GetClient()) {
            element->SetClient(client);
        }
    }
    Merge(fetched);
}

bool Resource::Update(const ogm::Array& source)
{
    try {
        MergeList(ParseElements(source, false));
        SetLoaded(true);
        return CallPostUpdateCallback();
    } catch (const std::exception& error) {
        GetLogger().LogError() << "Failed to parse elements from subscription:" << error.what();
        return false;
    }
}

bool Resource::Refresh(bool slash)
{
    const std::string text = GetUri().ToString(false);
    detail::RefuseOnEventThread("Refresh of resource " + text);
    if (util::LogLevel::IsInfoEnabled(GetLogger())) {
        GetLogger().LogInfo() << "Refreshing resource" << text << "from server";
    }
    try {
        const ListRefresh refresh(*this);
        MergeList(GetElements(GetUri(), false, false, slash));
        // The list now is the server's: lookups stop fetching lazily.
        SetLoaded(true);
        return true;
    } catch (const std::exception& error) {
        GetLogger().LogWarn() << "Failed to refresh resource" << text << ": " << error.what();
        return false;
    }
}

bool Resource::Add(const std::shared_ptr<Element>& element, bool fetch_if_empty)
{
    if (!element) {
        return false;
    }
    const auto client = GetClient();
    if (!client) {
        GetLogger().LogWarn() << "Cannot add element, HTTP client not initialized";
        return false;
    }
    if (fetch_if_empty && GetChildren().empty()) {
        Fetch();
    }
    element->SetParent(Self());
    element->SetClient(client);
    if (!element->IsNew()) {
        return Insert(element);
    }
    const std::string name = element->GetName();
    detail::RefuseOnEventThread("Creation of element " + name);
    // Of two Adds of one new element at once, one creates it; the claim ends
    // after the element is in the list (no longer new), so a later Add only
    // finds it there.
    if (!BeginExchange(*element)) {
        return false;
    }
    const ScopeEnd claimed{[&] { EndExchange(*element); }};
    if (!element->IsNew()) {
        return Insert(element);
    }
    try {
        const auto data = element->ToOGM();
        ara::rest::Request put(ara::rest::RequestMethod::kPut, GetUri(), HandleReferences(*data));
        const auto reply = client->Send(put).get();
        if (!reply) {
            return false;
        }
        const auto& header = reply->GetHeader();
        const auto& body = reply->GetObject().get();
        if (!body.HasField("status") || ogm::Get<ogm::String>(body, "status").GetValue() != "ok" ||
            header.GetStatus() != 201 || !header.HasField("Location")) {
            return false;
        }
        // A relative Location names the element on the resource's server.
        element->SetUri(completed(ara::rest::Uri::Builder(header.GetField("Location")).ToUri(), GetUri(), {}));
        if (util::LogLevel::IsDebugEnabled(GetLogger())) {
            GetLogger().LogDebug() << "Element (" << name << ") has been added.";
        }
        return Insert(element);
    } catch (const std::exception& error) {
        GetLogger().LogError() << "Failed to add element " << name << "to server: " << error.what();
        return false;
    }
}

bool Resource::Remove(const std::shared_ptr<Element>& element)
{
    if (!element) {
        return false;
    }
    const auto client = GetClient();
    if (!client) {
        GetLogger().LogWarn() << "Cannot remove element, HTTP client not initialized";
        return false;
    }
    if (GetChildren().empty()) {
        Fetch();
    }
    std::shared_ptr<Element> kept;
    // The application lets the element go on purpose: like a service's and
    // a registry's Remove, no remove callback hears of it (a refresh that
    // finds it gone does tell).
    const auto let_go = [&] {
        return detail::LetChildGo(*this, kept, [&] {
            kept->SetParent({});
            kept->SetClient({});
        });
    };
    {
        // Read once, under the lock that takes the claim: a refresh that
        // marks the element new meanwhile must not send this Remove down
        // the path that holds no claim, leaving the claim taken for ever.
        const auto lock = LockChildren();
        const auto it = FindByUuid(detail::UuidOrNull(*element).ToString());
        if (it == end()) {
            return false;
        }
        kept = *it;
        if (kept->IsNew()) {
            // Nothing to delete on the server: let go under this hold, so
            // that of two Removes at once only one finds it.
            return let_go();
        }
        if (!BeginExchange(*kept)) {
            return false;
        }
    }
    // The claim ends once the element is erased (or kept after a failure),
    // so a Remove that comes later finds it gone or deletes it anew.
    const ScopeEnd claimed{[&] { EndExchange(*kept); }};
    const std::string name = kept->GetName();
    detail::RefuseOnEventThread("Deletion of element " + name);
    try {
        ara::rest::Request del(ara::rest::RequestMethod::kDelete, kept->GetUri());
        const auto reply = client->Send(del).get();
        if (!reply) {
            return false;
        }
        const auto code = reply->GetHeader().GetStatus();
        const auto& body = reply->GetObject().get();
        if (!body.HasField("status")) {
            throw std::runtime_error("Failed to delete the element");
        }
        if (ogm::Get<ogm::String>(body, "status").GetValue() != "ok" || (code != 200 && code != 404)) {
            return false;
        }
        // Unlinked only while still listed: a refresh that took it out
        // meanwhile left it to whatever holds it now.
        (void)let_go();
        if (util::LogLevel::IsDebugEnabled(GetLogger())) {
            GetLogger().LogDebug() << "Element (" << name << ") has been removed.";
        }
        return true;
    } catch (const std::exception& error) {
        GetLogger().LogError() << "Failed to remove element" << name << "from server:" << error.what();
        return false;
    }
}

bool Resource::BeginExchange(const Element& element)
{
    const auto lock = LockChildren();
    if (std::find(m_in_flight.begin(), m_in_flight.end(), &element) != m_in_flight.end()) {
        return false;
    }
    m_in_flight.push_back(&element);
    return true;
}

void Resource::EndExchange(const Element& element)
{
    const auto lock = LockChildren();
    m_in_flight.erase(std::find(m_in_flight.begin(), m_in_flight.end(), &element));
}

bool Resource::RemoveChild(const std::shared_ptr<BaseXObject>& child)
{
    const auto element = std::dynamic_pointer_cast<Element>(child);
    return element ? Remove(element) : false;
}

bool Resource::UpdateElements(const ElementQuery& query, const ara::rest::Pointer<ogm::Object>& fields)
{
    const auto client = GetClient();
    if (!client) {
        throw std::runtime_error("No HTTP client set");
    }
    if (!fields || fields->IsEmpty()) {
        return true;
    }
    const auto uri = ara::rest::Uri::Builder(GetUri()).Query(query).ToUri();
    detail::RefuseOnEventThread("Update of the elements of " + uri.ToString(false));
    try {
        ara::rest::Request post(ara::rest::RequestMethod::kPost, uri,
                                ogm::Copy(*fields, ara::rest::GetDefaultAllocator()));
        const auto reply = client->Send(post).get();
        if (!reply || reply->GetHeader().GetStatus() != 200) {
            return false;
        }
        Fetch();
        return true;
    } catch (const std::exception& error) {
        GetLogger().LogError() << "Could not update elements" << uri.ToString(false) << ":" << error.what();
        return false;
    }
}

bool Resource::UpdateElements(const ElementQuery& query, const std::shared_ptr<Element>& element)
{
    auto fields = element ? element->GetChangedFields() : ara::rest::Pointer<ogm::Object>();
    if (fields) {
        for (const char* name : {"id", "uri"}) {
            for (auto it = fields->Find(name); it != fields->end(); it = fields->Find(name)) {
                fields->Remove(it);
            }
        }
    }
    return UpdateElements(query, fields);
}

std::shared_ptr<BaseXObject> Resource::FindByUuidRecursive(const std::string& id)
{
    if (GetChildren().empty()) {
        Fetch();
    }
    const auto lock = LockChildren();
    return found(*this, FindByUuid(id));
}

std::shared_ptr<BaseXObject> Resource::FindByNameRecursive(const std::string& name)
{
    if (GetChildren().empty()) {
        Fetch();
    }
    const auto lock = LockChildren();
    return found(*this, FindByName(name));
}

std::shared_ptr<BaseXObject> Resource::FindByUriRecursive(const std::string& uri)
{
    return FindByUriRecursive(uri, false);
}

std::shared_ptr<BaseXObject> Resource::FindByUriRecursive(const std::string& uri, bool fetch)
{
    if (fetch && GetChildren().empty()) {
        Fetch();
    }
    try {
        const auto wanted = ara::rest::Uri::Builder(uri).ToUri();
        const auto lock = LockChildren();
        return found(*this, FindByUri(wanted));
    } catch (const std::exception&) {
        // A text that is no Uri names no element.
        return {};
    }
}

std::shared_ptr<BaseXObject> Resource::FindKnownByUri(const std::string& uri)
{
    if (auto self = XObject::FindKnownByUri(uri)) {
        return self;
    }
    return FindByUriRecursive(uri, false);
}

std::shared_ptr<Element> Resource::MakeElement(const ara::rest::Uuid& id, const ara::rest::Uri& uri,
                                               std::string name)
{
    return ara::rest::MakeSharedPointer<Element>(GetClient(), id, uri, std::move(name));
}

std::string Resource::GetDescription()
{
    return GetStringProperty(*this, "description");
}

bool Resource::SetDescription(const std::string& description)
{
    return SetStringProperty(*this, "description", description, false);
}

} // namespace wexa
