#pragma once

// wexa::XObject: the client-side proxy of one object of the web-service
// resource protocol (a service registry, service, resource or element that
// lives on a server and is addressed by its Uri). The base of every client
// proxy: it binds the proxy to a REST client (its own, else the one of the
// nearest ancestor, kept once found), fetches the specification ("$spec")
// and the object itself, and keeps the proxy's subscriptions.
//
// Threads. Every exchange blocks the calling thread until the reply (bounded
// by the REST client's time-out). On a REST client's I/O thread such a wait
// could stall that client's event loop, so every operation that would wait
// there (GetSpec, Refresh, the list fetches, Add, Remove, a property change
// that sends) throws ara::rest::LogicException at once, before anything is
// sent. Notifications arrive on that I/O thread; the proxies hand them (a
// copy of the message and a weak pointer) to one notification worker of
// this library, so an update, the add and remove callbacks it runs and any
// fetch they need run on that worker, in arrival order, and may call into
// the client. A proxy released on the I/O thread does not wait for its
// unsubscriptions (they are sent); anywhere else, the worker included, it
// waits for each answer, bounded by the REST client's time-out.
//
// Locks. The subscription mutex guards the subscription list, the
// unknown-event handler and the client member, and is never held while the
// parent is asked, a request is sent or a callback runs. The two callbacks
// of this class are guarded by the object's callback lock; a getter copies
// the own callback and releases the lock before it asks the parent.
//
// Lookups for notifications never fetch: FindKnownByUri answers from the
// proxies already held (see there).

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ara/rest/allocator.h"
#include "ara/rest/ogm/array.h"
#include "ara/rest/ogm/object.h"
#include "ara/rest/request_method.h"
#include "ara/rest/uri.h"
#include "ara/rest/uuid.h"
#include "wexa/base_xobject.h"

namespace ara::rest {
class Client;
class Reply;
} // namespace ara::rest

namespace wexa {

class Query;
class Subscription;

namespace detail {
struct ListFetch;
}

class XObject : public BaseXObject {
public:
    using PreUpdateCallback = std::function<void(std::shared_ptr<BaseXObject>, const ara::rest::ogm::Object&)>;
    using PostGetCallback = std::function<void(std::shared_ptr<BaseXObject>, ara::rest::Reply&)>;
    using NotificationHandler = std::function<void(const ara::rest::ogm::Object&)>;
    using UnknownEventHandler = std::function<void(const std::string&, const ara::rest::ogm::Object&)>;
    using Subscriptions =
        std::vector<std::shared_ptr<Subscription>, ara::rest::StdAllocator<std::shared_ptr<Subscription>>>;

    // Kind codes of GetObjectType.
    static constexpr int kPlainObject = 0;
    static constexpr int kServiceRegistry = 1;
    static constexpr int kService = 2;
    static constexpr int kResource = 3;
    static constexpr int kElement = 4;

    XObject(std::shared_ptr<ara::rest::Client> client, const ara::rest::Uuid& id, const ara::rest::Uri& uri,
            std::string name);
    // Unsubscribes every subscription of the proxy, also those whose
    // handles the application still holds (waiting for each answer except
    // on a REST I/O thread; failures logged).
    ~XObject() override;

    void SetClient(const std::shared_ptr<ara::rest::Client>& client);
    // The own client, else the nearest ancestor's (stored once found).
    std::shared_ptr<ara::rest::Client> GetClient() const;

    void SetPreUpdateCallback(const PreUpdateCallback& callback);
    // Own, else the parent's effective one, else empty.
    PreUpdateCallback GetPreUpdateCallback() const;
    void SetPostGetCallback(const PostGetCallback& callback);
    PostGetCallback GetPostGetCallback() const;

    // The held specification, fetched once (GET of the Uri with "$spec")
    // while none is held; empty after a failure (logged), so the next call
    // asks again.
    ara::rest::Pointer<ara::rest::ogm::Object> GetSpec() const override;
    void SetSpec(ara::rest::Pointer<ara::rest::ogm::Object> spec) override;

    // Marks the proxy loaded, then applies the data.
    bool Update(const ara::rest::ogm::Object& source) override;
    bool Update(const ara::rest::ogm::Array& source) override;

    int GetObjectType() const override;
    // Refresh with the kind's default form (false here).
    virtual bool Fetch();
    // One GET of the object ("/" appended when `slash`); 200 with status
    // "ok" applies "data", 304 keeps the proxy (true); 404 marks it new and
    // takes it out of a parent resource (false); everything else false,
    // logged.
    virtual bool Refresh(bool slash);
    // Whether the proxy holds server data (an update or a subscription).
    bool IsLoaded() const { return m_loaded.load(); }

    // The object the tree under this proxy (itself included) holds with a
    // Uri matching `uri` (detail::UriMatches), without fetching anything;
    // empty when none. The container proxies extend it to their children.
    virtual std::shared_ptr<BaseXObject> FindKnownByUri(const std::string& uri);
    // Takes a child the server no longer has out of this proxy's list,
    // without a request (a resource's 404 asks its service, an element's
    // its resource); false here and when the child is not held.
    virtual bool RemoveChild(const std::shared_ptr<BaseXObject>& child);

    // A copy with every reference ("id", "name" and "uri") reduced to its
    // Uri text, also inside arrays, for bodies sent to a server.
    static ara::rest::Pointer<ara::rest::ogm::Object> HandleReferences(const ara::rest::ogm::Object& object);

    // Subscriptions. Empty pointer without a client; an exception of the
    // REST client passes through (nothing stored). Interval 0 is accepted.
    std::shared_ptr<Subscription> Subscribe(const ara::rest::Uri& uri, ara::rest::EventPolicy policy,
                                            std::chrono::microseconds interval, bool autosubscribe);
    std::shared_ptr<Subscription> Subscribe(bool autosubscribe,
                                            ara::rest::EventPolicy policy = ara::rest::EventPolicy::kTriggered,
                                            std::chrono::microseconds interval = std::chrono::microseconds(0));
    // On the own Uri with exactly the query's parameters.
    std::shared_ptr<Subscription> Subscribe(const Query& query, bool autosubscribe,
                                            ara::rest::EventPolicy policy = ara::rest::EventPolicy::kTriggered,
                                            std::chrono::microseconds interval = std::chrono::microseconds(0));
    // Over a copy of the list, in order; the first exception passes.
    void Resubscribe();
    void Unsubscribe();
    // A copy of the list.
    Subscriptions GetSubscriptions() const;

    // Applies a notification's "data" to this proxy (on the notification
    // worker); holds only a weak pointer. std::bad_weak_ptr for a proxy not
    // owned by a std::shared_ptr.
    virtual NotificationHandler GetNotificationHandler();
    // The handler for events of no subscription: finds the target under the
    // root among the proxies held, or creates the announced element in a
    // resource already held (never fetching), and applies "data" there.
    void InitUnknownNotificationHandler();
    UnknownEventHandler GetUnknownEventNotificationHandler() const;

protected:
    void SetLoaded(bool loaded) { m_loaded.store(loaded); }
    // Marks a refresh of this proxy's child list in flight, from its first
    // request to its merge.
    class ListRefresh {
    public:
        explicit ListRefresh(XObject& owner) : m_owner(owner) { ++m_owner.m_list_refreshes; }
        ~ListRefresh() { --m_owner.m_list_refreshes; }
        ListRefresh(const ListRefresh&) = delete;
        ListRefresh& operator=(const ListRefresh&) = delete;

    private:
        XObject& m_owner;
    };
    // True while a refresh of the child list runs besides the caller's own.
    bool OtherListRefreshInFlight() const { return m_list_refreshes.load() > 1; }
    // Runs the GET exchange of `uri` and the post-get callback; the reply.
    ara::rest::Pointer<ara::rest::Reply> Get(ara::rest::Client& client, const ara::rest::Uri& uri);
    // The shared pointer to this proxy as a BaseXObject.
    std::shared_ptr<BaseXObject> SharedSelf();
    // The walk of this proxy's child list at `uri` ("/" appended when
    // `slash` asks and `query_mode` does not; one page for a caller's query
    // naming "$offset" or "$limit"): every reply goes to the post-get
    // callback, a 404 marks the proxy new and takes it out of a parent of
    // type `parent_type`.
    void PrepareListFetch(detail::ListFetch& fetch, const ara::rest::Uri& uri, bool query_mode, bool reuse,
                          bool slash, int parent_type);

private:
    Subscriptions m_subscriptions;
    PreUpdateCallback m_pre_update;
    PostGetCallback m_post_get;
    mutable std::mutex m_subscription_mutex;
    UnknownEventHandler m_unknown_event_handler;
    mutable std::shared_ptr<ara::rest::Client> m_client;
    std::atomic<bool> m_loaded{false};
    std::atomic<int> m_list_refreshes{0};
    // A specification was stored (fetched or given): even an empty one counts.
    std::atomic<bool> m_spec_held{false};
};

namespace detail {

// Throws ara::rest::LogicException "<what> cannot wait on a REST client's
// event thread" on the I/O thread of any REST client.
void RefuseOnEventThread(const std::string& what);

} // namespace detail

} // namespace wexa
