// Subscriptions of a proxy and the two notification handlers. Both handlers
// run on the REST client's I/O thread and only copy the message's "data"
// and post it, with a weak pointer, to the notification worker.
#include <memory>
#include <string>
#include <utility>

#include "ara/rest/client.h"
#include "ara/rest/ogm/copy.h"
#include "ara/rest/ogm/get.h"
#include "ara/rest/ogm/visit.h"
#include "proxy/notification_worker.h"
#include "wexa/query.h"
#include "wexa/resource.h"
#include "wexa/subscription.h"
#include "wexa/xobject.h"

namespace wexa {

namespace {

namespace ogm = ara::rest::ogm;

using SharedValue = std::shared_ptr<ara::rest::Pointer<ogm::Value>>;

// A copy of the message's "data", empty when there is none.
SharedValue data_of(const ogm::Object& message)
{
    const auto field = message.Find("data");
    if (field == message.end() || !*field || (*field)->GetValue() == nullptr) {
        return {};
    }
    return std::make_shared<ara::rest::Pointer<ogm::Value>>(
        ogm::Copy<ogm::Value>(*(*field)->GetValue(), ara::rest::GetDefaultAllocator()));
}

// An Object or an Array is applied with the target's Update; any other value
// is ignored. What the update throws is logged by the visit.
void apply_data(BaseXObject& target, const ogm::Value& data)
{
    ogm::Visit(
        data, [&](const ogm::Object& object) { target.Update(object); },
        [&](const ogm::Array& array) { target.Update(array); });
}

std::string text_field(const ogm::Object& object, const char* name)
{
    return ogm::Get<ogm::String>(object, name).GetValue();
}

// The element that an event of no subscription announces, made in the
// resource that the event's Uri names once its third segment is dropped,
// when that resource is one the tree already holds.
std::shared_ptr<BaseXObject> create_announced(XObject& root, const std::string& event_uri,
                                              const ogm::Object& announced)
{
    if (!announced.HasField("id") || !announced.HasField("name") || !announced.HasField("uri")) {
        return {};
    }
    ara::rest::Uri::Builder builder(event_uri);
    ara::rest::Uri::Path path = builder.ToPath();
    if (path.NumSegments() <= 2) {
        return {};
    }
    path.EraseSegment(static_cast<std::size_t>(2));
    std::string text = path.ToString(false);
    if (!text.empty() && text.back() == '/') {
        text.pop_back();
    }
    if (text.empty() || text.front() != '/') {
        text.insert(text.begin(), '/');
    }
    const auto resource = std::dynamic_pointer_cast<Resource>(root.FindKnownByUri(text));
    if (!resource) {
        return {};
    }
    const auto uri = ara::rest::Uri::Builder(text_field(announced, "uri")).ToUri();
    const std::string name = text_field(announced, "name");
    const ara::rest::Uuid id(text_field(announced, "id"));
    const auto client = resource->GetClient();
    if (!client) {
        return {};
    }
    auto element = resource->MakeElement(id, uri, name);
    element->SetParent(resource);
    element->SetClient(client);
    // Looked for again as it is added: a refresh may have brought the
    // element since it was not found, and a second object of it would stay
    // in the list beside the first.
    return resource->InsertUnlessExisting(element);
}

void handle_unknown_event(BaseXObject& proxy, const std::string& event_uri, const ogm::Value& data)
{
    const auto root = std::dynamic_pointer_cast<XObject>(proxy.GetRoot());
    if (!root) {
        return;
    }
    const int kind = root->GetObjectType();
    if (kind != XObject::kServiceRegistry && kind != XObject::kService && kind != XObject::kResource) {
        return;
    }
    std::shared_ptr<BaseXObject> target = root->FindKnownByUri(event_uri);
    if (!target) {
        ogm::Visit(data, [&](const ogm::Object& announced) { target = create_announced(*root, event_uri, announced); });
    }
    if (target) {
        apply_data(*target, data);
    }
}

} // namespace

std::shared_ptr<Subscription> XObject::Subscribe(const ara::rest::Uri& uri, ara::rest::EventPolicy policy,
                                                 std::chrono::microseconds interval, bool autosubscribe)
{
    const auto client = GetClient();
    if (!client) {
        return {};
    }
    const std::weak_ptr<BaseXObject> weak = SharedSelf();
    if (autosubscribe && !client->IsUnknownEventNotificationHandlerSet()) {
        InitUnknownNotificationHandler();
        client->SetUnknownEventNotificationHandler(GetUnknownEventNotificationHandler());
    }
    auto* allocator = ara::rest::GetDefaultAllocator();
    auto payload = ara::rest::MakePointer<ogm::Object>(allocator);
    payload->Append(ara::rest::MakePointer<ogm::Field>(
        allocator, "autosubscribe",
        ara::rest::Pointer<ogm::Value>(ara::rest::MakePointer<ogm::Bool>(allocator, autosubscribe))));
    const auto handler = GetNotificationHandler();
    auto event = client->Subscribe(uri, policy, interval, handler, {}, std::move(payload)).get();
    auto subscription = ara::rest::MakeSharedPointer<Subscription>(std::move(event), weak);
    subscription->SetAutosubscribe(autosubscribe);
    {
        std::lock_guard lock(m_subscription_mutex);
        m_subscriptions.push_back(subscription);
        m_loaded.store(true);
    }
    return subscription;
}

std::shared_ptr<Subscription> XObject::Subscribe(bool autosubscribe, ara::rest::EventPolicy policy,
                                                 std::chrono::microseconds interval)
{
    return Subscribe(GetUri(), policy, interval, autosubscribe);
}

std::shared_ptr<Subscription> XObject::Subscribe(const Query& query, bool autosubscribe,
                                                 ara::rest::EventPolicy policy, std::chrono::microseconds interval)
{
    const auto uri = ara::rest::Uri::Builder(GetUri()).Query(query).ToUri();
    return Subscribe(uri, policy, interval, autosubscribe);
}

void XObject::Resubscribe()
{
    for (const auto& subscription : GetSubscriptions()) {
        subscription->Resubscribe();
    }
}

void XObject::Unsubscribe()
{
    for (const auto& subscription : GetSubscriptions()) {
        subscription->Unsubscribe();
    }
}

XObject::NotificationHandler XObject::GetNotificationHandler()
{
    std::weak_ptr<BaseXObject> weak = SharedSelf();
    const detail::NotificationKey key{this, {}};
    return [weak, key](const ogm::Object& message) {
        auto data = data_of(message);
        if (!data || weak.expired()) {
            return;
        }
        detail::PostNotificationTask(key, [weak, data] {
            if (const auto self = weak.lock()) {
                apply_data(*self, **data);
            }
        });
    };
}

void XObject::InitUnknownNotificationHandler()
{
    std::weak_ptr<BaseXObject> weak = SharedSelf();
    const void* proxy = this;
    UnknownEventHandler handler = [weak, proxy](const std::string& event_uri, const ogm::Object& message) {
        if (weak.expired()) {
            return;
        }
        auto data = data_of(message);
        if (!data) {
            return;
        }
        detail::PostNotificationTask({proxy, event_uri}, [weak, event_uri, data] {
            if (const auto self = weak.lock()) {
                handle_unknown_event(*self, event_uri, **data);
            }
        });
    };
    std::lock_guard lock(m_subscription_mutex);
    m_unknown_event_handler = std::move(handler);
}

XObject::UnknownEventHandler XObject::GetUnknownEventNotificationHandler() const
{
    std::lock_guard lock(m_subscription_mutex);
    return m_unknown_event_handler;
}

} // namespace wexa
