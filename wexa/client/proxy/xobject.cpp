/*
 * Keeps a client-side copy of one element on a REST server: it fetches the element, stores the
 * answer through its base class, and ends its live subscriptions when destroyed. Refresh and
 * GetSpec take the same path: refuse an event thread, find a client, send through Get, check the
 * status, store the body. The client and the two callbacks are looked up on the object first and
 * then along its parents; a client found there is kept, a callback is not. One mutex covers the
 * client and the subscription list, another the callbacks, and neither is held while a parent is
 * asked.
 */
#include "wexa/xobject.h"

#include <exception>
#include <stdexcept>
#include <utility>

#include "ara/log/logger.h"
#include "ara/rest/client.h"
#include "ara/rest/exception.h"
#include "ara/rest/ogm/copy.h"
#include "ara/rest/ogm/get.h"
#include "ara/rest/reply.h"
#include "ara/rest/request.h"
#include "ara/rest/util/string_util.h"
#include "registry/service_list_fetch.h"
#include "wexa/container.h"
#include "wexa/subscription.h"
#include "wexa/util/log_level.h"

namespace wexa {

namespace detail {

// Get blocks on a future, and an event thread waiting there may be the one that has to deliver the
// reply. Callers run this check before their try block, so the exception reaches the application
// instead of becoming a logged failure.
void RefuseOnEventThread(const std::string& what)
{
    if (OnRestEventThread()) {
        throw ara::rest::LogicException(what + " cannot wait on a REST client's event thread");
    }
}

} // namespace detail

// The client may be null; GetClient then takes one from the nearest ancestor that has it.
XObject::XObject(std::shared_ptr<ara::rest::Client> client, const ara::rest::Uuid& id, const ara::rest::Uri& uri,
                 std::string name)
    : BaseXObject(id, uri, std::move(name)),
      m_subscriptions(ara::rest::StdAllocator<std::shared_ptr<Subscription>>(ara::rest::GetDefaultAllocator())),
      m_client(std::move(client))
{
}

XObject::~XObject()
{
    // The list is swapped out under the lock and walked after it, so no Unsubscribe call runs with
    // the mutex held. The local list gets the same allocator because swapping standard containers
    // with unequal allocators is undefined unless the allocator propagates on swap.
    Subscriptions subscriptions(m_subscriptions.get_allocator());
    {
        std::lock_guard lock(m_subscription_mutex);
        subscriptions.swap(m_subscriptions);
    }
    // Every thread unsubscribes here, the notification worker too: the
    // application may still hold a handle, and releasing the proxy's own
    // pointers would then leave the server sending for a proxy that is gone.
    // On a REST I/O thread Unsubscribe itself does not wait.
    for (const auto& subscription : subscriptions) {
        if (!subscription) {
            continue;
        }
        // Only the two live states are cancelled; an entry in another state is simply released
        // with the list.
        const auto state = subscription->GetSubscriptionState();
        if (state != ara::rest::SubscriptionState::kSubscribed &&
            state != ara::rest::SubscriptionState::kResubscribed) {
            continue;
        }
        // A destructor is noexcept by default, so an exception leaving it would end the process.
        // Catching inside the loop also lets the remaining subscriptions have their turn.
        try {
            subscription->Unsubscribe();
        } catch (const std::exception& error) {
            GetLogger().LogError() << "Could not unsubscribe subscription" << subscription->GetUri().ToString(false)
                                   << ":" << error.what();
        } catch (...) {
            GetLogger().LogError() << "Could not unsubscribe subscription" << subscription->GetUri().ToString(false)
                                   << ": unkown error";
        }
    }
}

void XObject::SetClient(const std::shared_ptr<ara::rest::Client>& client)
{
    // GetClient may be filling this field on another thread, hence the lock. Setting null makes
    // the next GetClient ask the parents again.
    std::lock_guard lock(m_subscription_mutex);
    m_client = client;
}

std::shared_ptr<ara::rest::Client> XObject::GetClient() const
{
    {
        std::lock_guard lock(m_subscription_mutex);
        if (m_client) {
            return m_client;
        }
    }
    // The lock is released by now, because the parent takes its own mutex and may climb further.
    // Each level stores what it found: with a client only at the root of a chain of three, one
    // call leaves all three holding it.
    const auto parent = std::dynamic_pointer_cast<XObject>(GetParent());
    if (!parent) {
        return {};
    }
    auto client = parent->GetClient();
    if (!client) {
        return {};
    }
    std::lock_guard lock(m_subscription_mutex);
    // Another thread may have set a client during the climb. That one wins, and the return reads
    // the field so that the caller gets the client that was kept.
    if (!m_client) {
        m_client = std::move(client);
    }
    return m_client;
}

void XObject::SetPreUpdateCallback(const PreUpdateCallback& callback)
{
    // The old callback has to be destroyed outside the callback mutex: what it captured may ask
    // for the callbacks again while it is released, and std::mutex is not recursive.
    ReplaceCallback(m_pre_update, callback);
}

XObject::PreUpdateCallback XObject::GetPreUpdateCallback() const
{
    PreUpdateCallback own;
    {
        std::lock_guard lock(const_cast<std::mutex&>(m_callback_mutex));
        // A copy is taken so that the caller can run the callback unlocked, even if another thread
        // replaces it meanwhile. Locking changes the mutex, which is why this const method needs
        // the cast.
        own = m_pre_update;
    }
    if (own) {
        return own;
    }
    // An inherited callback is not stored here, so a change at the parent takes effect for its
    // children at once.
    if (const auto parent = std::dynamic_pointer_cast<XObject>(GetParent())) {
        return parent->GetPreUpdateCallback();
    }
    return {};
}

void XObject::SetPostGetCallback(const PostGetCallback& callback)
{
    ReplaceCallback(m_post_get, callback);
}

XObject::PostGetCallback XObject::GetPostGetCallback() const
{
    PostGetCallback own;
    {
        std::lock_guard lock(const_cast<std::mutex&>(m_callback_mutex));
        own = m_post_get;
    }
    if (own) {
        return own;
    }
    if (const auto parent = std::dynamic_pointer_cast<XObject>(GetParent())) {
        return parent->GetPostGetCallback();
    }
    return {};
}

std::shared_ptr<BaseXObject> XObject::SharedSelf()
{
    // shared_from_this needs a shared_ptr that already owns the object; called from the
    // constructor or on a stack object it throws std::bad_weak_ptr.
    return std::static_pointer_cast<BaseXObject>(shared_from_this());
}

ara::rest::Pointer<ara::rest::Reply> XObject::Get(ara::rest::Client& client, const ara::rest::Uri& uri)
{
    ara::rest::Request request(ara::rest::RequestMethod::kGet, uri);
    // Blocks until the reply is there and rethrows an error held by the future. A null reply
    // becomes an exception too, so callers may use the result unchecked.
    auto reply = client.Send(request).get();
    if (!reply) {
        throw std::runtime_error("No reply to GET " + uri.ToString(false));
    }
    // Runs before the caller looks at the status, so the callback sees a 404 as well as a 200.
    if (const auto callback = GetPostGetCallback()) {
        callback(SharedSelf(), *reply);
    }
    return reply;
}

ara::rest::Pointer<ara::rest::ogm::Object> XObject::GetSpec() const
{
    // A proxy starts with an empty specification object: it counts as held
    // once one was stored, an empty one included.
    if (auto held = BaseXObject::GetSpec(); held && (m_spec_held || !held->IsEmpty())) {
        return held;
    }
    const std::string text = GetUri().ToString(false);
    detail::RefuseOnEventThread("Specification of " + text);
    auto* self = const_cast<XObject*>(this);
    try {
        const auto client = GetClient();
        if (!client) {
            GetLogger().LogWarn() << "Failed to get spec for XObject" << text << ": HTTP client not initialized";
            return {};
        }
        ara::rest::Uri::Builder builder(GetUri());
        ara::rest::Uri::Query query(builder.ToQuery());
        // A Uri that already asks for the specification is sent as it is; otherwise the key joins
        // the parameters already there.
        if (!query.HasKey("$spec")) {
            query.SetParameter("$spec", "");
            builder.Query(query);
        }
        const auto reply = self->Get(*client, builder.ToUri());
        const auto status = reply->GetHeader().GetStatus();
        if (status != 200) {
            GetLogger().LogWarn() << "Failed to get spec for XObject" << text
                                  << ", invalid response code from server:" << status;
            return {};
        }
        const auto& body = reply->GetObject().get();
        // The body belongs to the reply, which ends with this block, so the stored object and the
        // returned one are each a copy.
        self->SetSpec(ara::rest::ogm::Copy(body, ara::rest::GetDefaultAllocator()));
        return ara::rest::ogm::Copy(body, ara::rest::GetDefaultAllocator());
    } catch (const std::exception& error) {
        GetLogger().LogWarn() << "Failed to get spec for XObject" << text << ": " << error.what();
        return {};
    }
}

void XObject::SetSpec(ara::rest::Pointer<ara::rest::ogm::Object> spec)
{
    BaseXObject::SetSpec(std::move(spec));
    // Marks an empty object as a real answer; without the flag GetSpec would ask the server again
    // on each call.
    m_spec_held = true;
}

bool XObject::Update(const ara::rest::ogm::Object& source)
{
    // Set before the base class applies the values, and kept whatever it returns: the flag says
    // that data arrived, not that something changed.
    m_loaded.store(true);
    return BaseXObject::Update(source);
}

bool XObject::Update(const ara::rest::ogm::Array& source)
{
    m_loaded.store(true);
    return BaseXObject::Update(source);
}

int XObject::GetObjectType() const
{
    return kPlainObject;
}

bool XObject::Fetch()
{
    return Refresh(false);
}

// Returns true for a 304 and for a 200 whose data was handed to Update, whose own result is not
// passed on. With slash set, "/svc/res" is requested as "/svc/res/", while a text that already
// ends in a slash stays as it is.
bool XObject::Refresh(bool slash)
{
    std::string text = GetUri().ToString(false);
    if (slash && !ara::rest::util::StringUtil::EndsWith(text, "/")) {
        text += "/";
    }
    detail::RefuseOnEventThread("Refresh of " + text);
    if (util::LogLevel::IsInfoEnabled(GetLogger())) {
        GetLogger().LogInfo() << "Refreshing element" << text << "from server";
    }
    try {
        const auto client = GetClient();
        if (!client) {
            GetLogger().LogWarn() << "Failed to refresh element" << text << ", HTTP client not initialized";
            return false;
        }
        const auto reply = Get(*client, ara::rest::Uri::Builder(text).ToUri());
        const auto status = reply->GetHeader().GetStatus();
        if (status == 304) {
            return true;
        }
        if (status == 404) {
            GetLogger().LogWarn() << "Failed to refresh element" << text
                                  << ", not found from server (404). Removing from resource.";
            // The element is marked new, and only a parent of the resource kind is asked to drop
            // it.
            SetNew(true);
            const auto parent = std::dynamic_pointer_cast<XObject>(GetParent());
            if (parent && parent->GetObjectType() == kResource) {
                parent->RemoveChild(SharedSelf());
            }
            return false;
        }
        if (status != 200) {
            GetLogger().LogWarn() << "Failed to refresh element" << text << ", invalid response code from server:"
                                  << status;
            return false;
        }
        const auto& body = reply->GetObject().get();
        // A 200 alone is not enough: both fields must be present and status must be "ok", or the
        // values held so far stay untouched.
        if (!body.HasField("data") || !body.HasField("status")) {
            GetLogger().LogWarn() << "Failed to refresh element" << text << ", missing data or status field in response";
            return false;
        }
        const std::string state = ara::rest::ogm::Get<ara::rest::ogm::String>(body, "status").GetValue();
        if (state != "ok") {
            GetLogger().LogWarn() << "Failed to refresh element" << text << ", invalid status from server: " << state;
            return false;
        }
        Update(ara::rest::ogm::Get<ara::rest::ogm::Object>(body, "data"));
        return true;
    } catch (const std::exception& error) {
        GetLogger().LogWarn() << "Failed to refresh element" << text << ": " << error.what();
        return false;
    }
}

std::shared_ptr<BaseXObject> XObject::FindKnownByUri(const std::string& uri)
{
    try {
        // Both sides are compared as parsed Uris, not as texts. The only object known here is this
        // one, so no match gives null.
        const auto wanted = ara::rest::Uri::Builder(uri).ToUri();
        if (detail::UriMatches(GetUri(), wanted)) {
            return SharedSelf();
        }
    } catch (const std::exception&) {
        // A text that is no Uri names nothing.
    }
    return {};
}

bool XObject::RemoveChild(const std::shared_ptr<BaseXObject>&)
{
    return false;
}

XObject::Subscriptions XObject::GetSubscriptions() const
{
    // The caller gets its own list to walk while this one changes; the subscriptions in it are
    // shared, not copied.
    std::lock_guard lock(m_subscription_mutex);
    return m_subscriptions;
}

} // namespace wexa
