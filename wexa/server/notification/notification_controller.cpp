// The subscription list of one running server: records, state changes,
// change notifications, removals and the status of an object.

#include "notification/notification_controller.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ara/rest/exception.h"
#include "ara/rest/ogm/get.h"
#include "ara/rest/ogm/scalars.h"
#include "notification/autosubscriber.h"
#include "notification/query_memo.h"
#include "wexa/base_xobject.h"
#include "wexa/server.h"
#include "wexa/util/log_level.h"
#include "wexa/xobject_endpoint.h"

namespace wexa {

namespace {

constexpr const char* kAutosubscribeField = "autosubscribe";

bool IsBelow(const std::string& candidate, const std::string& key)
{
    return candidate.size() > key.size() && candidate.compare(0, key.size(), key) == 0;
}

bool SelectsFields(const ara::rest::Uri& uri)
{
    const auto& query = uri.GetQuery();
    return uri.HasQuery() && (query.HasKey("$fields") || query.HasKey("$expand"));
}

// Whether a change of `type` to an object of `kind` concerns a subscription
// of `uri`: lists of services hear only of children coming and going,
// resource lists of changes inside their elements only when their query
// selects or expands fields, every other object of every change.
bool Concerns(XObjectCallbackType type, int kind, const ara::rest::Uri& uri)
{
    if (type == XObjectCallbackType::kNone) {
        return true;
    }
    const bool membership = type == XObjectCallbackType::kPostAdd || type == XObjectCallbackType::kPostRemove;
    switch (static_cast<XObjectType>(kind)) {
    case XObjectType::kServer:
    case XObjectType::kService:
        return membership;
    case XObjectType::kResource:
        if (membership) {
            return true;
        }
        if (type == XObjectCallbackType::kPostPropertyChange || type == XObjectCallbackType::kPostUpdate ||
            type == XObjectCallbackType::kPostRemoveField || type == XObjectCallbackType::kPostTransactionCommit) {
            return SelectsFields(uri);
        }
        return false;
    default:
        return true;
    }
}

} // namespace

std::ostream& operator<<(std::ostream& out, const SubscriptionStatus& status)
{
    switch (status) {
    case SubscriptionStatus::kNone:
        return out << "None";
    case SubscriptionStatus::kSubscribed:
        return out << "Subscribed";
    case SubscriptionStatus::kAutosubscribed:
        return out << "Autosubscribed";
    default:
        return out << "Autosubscribed | Subscribed";
    }
}

NotificationController::NotificationController(Server& server)
    : m_logger(ara::log::CreateLogger("WEXA", "NX WEXA")),
      m_server(server),
      m_records(ara::rest::StdAllocator<Record>(ara::rest::GetDefaultAllocator()))
{
}

std::string NotificationController::GetComparableURI(const ara::rest::Uri& uri)
{
    std::string text = uri.GetPath().ToString(false);
    if (text.empty() || text.back() != '/') {
        text += '/';
    }
    return text;
}

bool NotificationController::IsAutosubscribe(const ara::rest::ogm::Object& message)
{
    if (!message.HasField(kAutosubscribeField)) {
        return false;
    }
    return ara::rest::ogm::Get<ara::rest::ogm::Bool>(message, kAutosubscribeField).GetValue();
}

void NotificationController::Subscribed(ara::rest::ServerEvent event)
{
    auto record = ara::rest::MakeSharedPointer<ServerEvent>(std::move(event));
    std::lock_guard lock(m_mutex);
    m_records.push_back(std::move(record));
}

void NotificationController::SubscribtionState(ara::rest::ServerEvent& event, ara::rest::SubscriptionState state)
{
    if (state != ara::rest::SubscriptionState::kSubscribed) {
        try {
            OnUnsubscription(event);
        } catch (const ara::rest::DataModelException& error) {
            m_logger.LogError() << "Event subscription throws:" << error.what();
            if (state == ara::rest::SubscriptionState::kCanceled) {
                // The client's own unsubscribe is refused: the subscription
                // stays as it was, and so does its record.
                event.SendError(400, "Syntax error");
                return;
            }
            // Any other end (its websocket closed) is no request to refuse:
            // the record goes whatever the client's last unsubscribe said.
            RemoveRecord(event, false);
        }
        event.SetSubscriptionState(state);
        return;
    }
    // A subscription that is refused leaves no record behind, nor any child
    // subscription made for it before the refusal.
    try {
        std::string path = event.GetUri().GetPath().ToString(false);
        if (path.size() > 1 && path.back() == '/') {
            path.pop_back();
        }
        if (m_server.FindByUriRecursive(path)) {
            OnSubscription(event);
            event.SetSubscriptionState(ara::rest::SubscriptionState::kSubscribed);
            return;
        }
        m_logger.LogError() << "Event subscription failed, invalid uri";
        event.SendError(404, "Subscription uri invalid");
        EraseRecord(event);
    } catch (const ara::rest::DataModelException& error) {
        m_logger.LogError() << "Event subscription throws:" << error.what();
        event.SendError(400, "Syntax error");
        EraseRecord(event);
    } catch (...) {
        EraseRecord(event);
        throw;
    }
}

void NotificationController::OnSubscription(ara::rest::ServerEvent& event)
{
    if (util::LogLevel::IsDebugEnabled(m_logger)) {
        m_logger.LogDebug() << "Event subscription received to" << event.GetUri().ToString(false)
                            << ", sending initial data";
    }
    static_cast<void>(event.Notify());
    if (IsAutosubscribe(event.GetSubscriptionRequest())) {
        OnAutosubscribe(event);
    }
}

void NotificationController::OnUnsubscription(ara::rest::ServerEvent& event)
{
    RemoveRecord(event, true);
}

void NotificationController::RemoveRecord(ara::rest::ServerEvent& event, bool read_option)
{
    std::unique_lock lock(m_mutex);
    auto position = FindRecord(event);
    if (position == m_records.end()) {
        lock.unlock();
        event.SetSubscriptionState(ara::rest::SubscriptionState::kInvalid);
        event.SendError(404, "Not Found");
        return;
    }
    const auto* leave = event.GetUnsubscriptionRequest();
    if (read_option && leave != nullptr && IsAutosubscribe(*leave) &&
        IsAutosubscribe(event.GetSubscriptionRequest())) {
        OnAutounsubscribe(event);
        position = FindRecord(event);
    }
    if (util::LogLevel::IsDebugEnabled(m_logger)) {
        m_logger.LogDebug() << "Event subscription" << event.GetUri().ToString(false) << "removed";
    }
    // The record leaves the list under the mutex; its REST subscription
    // ends when the last copy (possibly one of a running Notify) goes.
    Record gone;
    if (position != m_records.end()) {
        gone = std::move(*position);
        m_records.erase(position);
    }
}

void NotificationController::OnAutosubscribe(ara::rest::ServerEvent& event)
{
    Autosubscriber autosubscriber(shared_from_this());
    autosubscriber.Subscribe(event);
}

void NotificationController::OnAutounsubscribe(ara::rest::ServerEvent& event)
{
    // One pass over the records, however many children: a search and an
    // erase for each child cost the children times the records.
    auto ids = event.GetChildIds();
    if (ids.empty()) {
        return;
    }
    std::sort(ids.begin(), ids.end());
    m_records.erase(std::remove_if(m_records.begin(), m_records.end(),
                                   [&ids](const Record& record) {
                                       return std::binary_search(ids.begin(), ids.end(), record->GetId());
                                   }),
                    m_records.end());
}

NotificationController::Records::iterator NotificationController::FindRecord(const ara::rest::ServerEvent& event)
{
    return std::find_if(m_records.begin(), m_records.end(),
                        [&event](const Record& record) { return *record == event; });
}

void NotificationController::EraseRecord(const ara::rest::ServerEvent& event)
{
    std::lock_guard lock(m_mutex);
    OnAutounsubscribe(const_cast<ara::rest::ServerEvent&>(event));
    const auto position = FindRecord(event);
    if (position != m_records.end()) {
        m_records.erase(position);
    }
}

void NotificationController::Notify(const std::shared_ptr<BaseXObject>& object, XObjectCallbackType type)
{
    // Made first: a change notified from inside another notification drops
    // the lists that one kept, whether or not this one sends.
    QueryMemo::Scope memo;
    if (!object || object->InTransaction()) {
        return;
    }
    const std::string key = GetComparableURI(object->GetUri());
    Records copy{ara::rest::StdAllocator<Record>(ara::rest::GetDefaultAllocator())};
    {
        std::lock_guard lock(m_mutex);
        copy = m_records;
    }
    auto* endpoint = dynamic_cast<XObjectEndpoint*>(object.get());
    const int kind = object->GetObjectType();
    // Subscriptions of one query see the same data: its hash is asked for
    // once per change, and those that go out share one run of the GET
    // handling and one message.
    std::unordered_map<std::string, std::uint64_t> hashes;
    std::vector<ara::rest::ServerEvent*> due;
    for (const auto& record : copy) {
        const auto& uri = record->GetUri();
        if (GetComparableURI(uri) != key || !Concerns(type, kind, uri)) {
            continue;
        }
        if (endpoint != nullptr) {
            auto known = hashes.find(uri.ToString(true));
            if (known == hashes.end()) {
                std::uint64_t hash = 0;
                try {
                    hash = endpoint->GetQueryHash(uri);
                } catch (...) {
                    // The subscriptions before this one hear of the change
                    // all the same, as they would have one by one.
                    ara::rest::ServerEvent::NotifyAll(due);
                    throw;
                }
                known = hashes.emplace(uri.ToString(true), hash).first;
            }
            // The subscriber already has what its query shows now.
            if (known->second == record->GetHash()) {
                continue;
            }
        }
        due.push_back(record.get());
    }
    ara::rest::ServerEvent::NotifyAll(due);
}

SubscriptionStatus NotificationController::GetSubscriptionStatus(const BaseXObject& object)
{
    const std::string key = GetComparableURI(object.GetUri());
    SubscriptionStatus status = SubscriptionStatus::kNone;
    std::lock_guard lock(m_mutex);
    for (const auto& record : m_records) {
        if (GetComparableURI(record->GetUri()) == key) {
            status = status | (record->GetParentId().IsNull() ? SubscriptionStatus::kSubscribed
                                                              : SubscriptionStatus::kAutosubscribed);
        }
    }
    return status;
}

void NotificationController::SendElementGone(const BaseXObject& object)
{
    const std::string key = GetComparableURI(object.GetUri());
    Records below{ara::rest::StdAllocator<Record>(ara::rest::GetDefaultAllocator())};
    // Collected under the mutex, written after it, as Notify does: a slow
    // subscriber holds up no other subscription's bookkeeping.
    Records gone{ara::rest::StdAllocator<Record>(ara::rest::GetDefaultAllocator())};
    {
        std::lock_guard lock(m_mutex);
        // The records that stay are moved up in one pass: an erase for each
        // record below cost the records below times the records.
        std::size_t kept = 0;
        for (auto& record : m_records) {
            const std::string uri = GetComparableURI(record->GetUri());
            const bool here = uri == key;
            const bool under = IsBelow(uri, key);
            if ((here || under) && record->GetSubscriptionState() == ara::rest::SubscriptionState::kSubscribed) {
                gone.push_back(record);
            }
            if (under) {
                // Nothing below a removed object can be reached again, so its
                // subscriptions end here instead of waiting for their clients.
                below.push_back(std::move(record));
            } else {
                if (&m_records[kept] != &record) {
                    m_records[kept] = std::move(record);
                }
                ++kept;
            }
        }
        m_records.erase(m_records.begin() + static_cast<std::ptrdiff_t>(kept), m_records.end());
    }
    for (const auto& record : gone) {
        record->SendError(410, "Element gone");
    }
}

void NotificationController::CancelAutosubscriptions(const BaseXObject& object)
{
    const std::string key = GetComparableURI(object.GetUri());
    std::lock_guard lock(m_mutex);
    m_records.erase(std::remove_if(m_records.begin(), m_records.end(),
                                   [&key](const Record& record) {
                                       return !record->GetParentId().IsNull() &&
                                              GetComparableURI(record->GetUri()) == key;
                                   }),
                    m_records.end());
}

void NotificationController::AutoSubscribe(const BaseXObject& object)
{
    const auto parent = object.GetParent();
    if (!parent) {
        m_logger.LogError() << "Failed to auto subscribe to an XObject, details: no parent";
        return;
    }
    const std::string key = GetComparableURI(parent->GetUri());
    Records copy{ara::rest::StdAllocator<Record>(ara::rest::GetDefaultAllocator())};
    {
        std::lock_guard lock(m_mutex);
        copy = m_records;
    }
    const auto uri = object.GetUri();
    for (const auto& record : copy) {
        if (GetComparableURI(record->GetUri()) != key || !record->GetParentId().IsNull()) {
            continue;
        }
        bool wanted = false;
        try {
            wanted = IsAutosubscribe(record->GetSubscriptionRequest());
        } catch (const std::exception&) {
            // A record without a readable option never asked for children.
        }
        if (wanted) {
            record->MakeChild(uri, MakeChildSubscriptionHandler(), MakeChildStateHandler());
        }
    }
}

ara::rest::ServerEvent::SubscriptionHandler NotificationController::MakeChildSubscriptionHandler()
{
    std::weak_ptr<NotificationController> weak = shared_from_this();
    return [weak](ara::rest::ServerEvent event) {
        if (const auto controller = weak.lock()) {
            controller->Subscribed(std::move(event));
        }
    };
}

ara::rest::ServerEvent::StateHandler NotificationController::MakeChildStateHandler()
{
    std::weak_ptr<NotificationController> weak = shared_from_this();
    return [weak](ara::rest::ServerEvent& event, ara::rest::SubscriptionState state) {
        if (const auto controller = weak.lock()) {
            controller->SubscribtionState(event, state);
        }
    };
}

} // namespace wexa
