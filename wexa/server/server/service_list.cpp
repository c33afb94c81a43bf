// The server as the parent of its services: the service list, its reads at
// "/", the recursive finds of the tree and the post-change callbacks that
// the server installs at the root for every node below it.

#include <future>
#include <memory>
#include <mutex>
#include <utility>

#include "ara/rest/allocator.h"
#include "nodes/find_below.h"
#include "nodes/list_answer.h"
#include "registration/server_registration.h"
#include "notification/notification_controller.h"
#include "wexa/detail/outside_commits.h"
#include "wexa/query_handler.h"
#include "wexa/server.h"
#include "wexa/server_service.h"

namespace wexa {

namespace {

// The server at the root of `object`'s tree, when it is this kind of tree.
std::shared_ptr<Server> RootServerOf(const std::shared_ptr<BaseXObject>& object)
{
    return object ? std::dynamic_pointer_cast<Server>(object->GetRoot()) : nullptr;
}

// Tells the server of `object` about a change of `object` and then of its
// parent, each only when the server may send notifications for it.
void NotifyWithParent(const std::shared_ptr<BaseXObject>& object, XObjectCallbackType type)
{
    const auto server = RootServerOf(object);
    if (!server) {
        return;
    }
    if (server->CanSendNotification(object)) {
        server->Notify(object, type);
    }
    const auto parent = object->GetParent();
    if (server->CanSendNotification(parent)) {
        server->Notify(parent, type);
    }
}

void NotifyParent(const std::shared_ptr<BaseXObject>& object, XObjectCallbackType type)
{
    const auto server = RootServerOf(object);
    const auto parent = object ? object->GetParent() : nullptr;
    if (server && server->CanSendNotification(parent)) {
        server->Notify(parent, type);
    }
}

bool IsOutsideTransaction(const std::shared_ptr<BaseXObject>& object)
{
    return object && !object->InTransaction();
}

using Notifier = void (*)(const std::shared_ptr<BaseXObject>&, XObjectCallbackType);

// A notification takes the tree lock, which a request or a read holds while
// its callback may wait for an object's commit lock: made under a commit
// lock (a commit's callbacks, and the change callbacks its write causes), it
// waited for that holder, which waited for the commit. So it is made once
// this thread has let every commit lock go, and at once where it holds none.
void NotifyOutsideCommits(Notifier notify, std::shared_ptr<BaseXObject> object, XObjectCallbackType type)
{
    detail::RunOutsideCommits([notify, object = std::move(object), type] { notify(object, type); });
}

// Hands `mutex` to the containers of `service` and of its resources.
void ShareServerTreeLock(ServerService& service, const std::shared_ptr<std::recursive_mutex>& mutex)
{
    service.SetMutex(mutex);
    for (const auto& resource : service.GetChildren()) {
        if (resource) {
            resource->SetMutex(mutex);
        }
    }
}

// What the websocket read of the service list sends: each service cut down
// to its reference.
nodes::WsAnswer WsServiceList(Server& server, const ara::rest::Uri& uri)
{
    QueryHandler<ServerService> query(ara::rest::Uri(uri, ara::rest::GetDefaultAllocator()), &server);
    nodes::ApplyLimits(query, server);
    query.flatExpansion = true;
    query.referencesOnly = true;
    auto data = query.Process();
    return nodes::MakeWsList(query, std::move(data), nullptr);
}

} // namespace

bool Server::Add(const std::shared_ptr<ServerService>& service)
{
    if (!service) {
        return false;
    }
    const auto lock = LockChildren();
    service->SetParent(Self());
    ShareServerTreeLock(*service, GetMutex());
    // Insert unmarks it, refuses a second entry and runs the post-add
    // callback (a throw is logged "PostAddCallback throws ").
    if (!Insert(service)) {
        return false;
    }
    if (m_router.RouteCount() != 0) {
        const auto routes = service->GetRoutes();
        m_router.InsertRoutes(ara::rest::IteratorRange(routes.cbegin(), routes.cend()));
        if (service->IsPublished()) {
            service->SetPort(GetPort());
        }
        // Only schedules the registration, so it may run under the tree lock.
        m_registration->OnAdded(service);
        Autosubscribe(*service);
    }
    return true;
}

void Server::Remove(const ara::rest::Uuid& id)
{
    {
        const auto lock = LockChildren();
        if (FindByUuid(id.ToString()) == Container<ServerService>::end()) {
            return;
        }
    }
    // The registries hear of it while the service still answers. The wait
    // holds no tree lock: neither the executor's worker nor a request is
    // held up by it.
    m_registration->OnRemoved(id);
    std::shared_ptr<ServerService> service;
    std::future<void> taken_back;
    {
        const auto lock = LockChildren();
        // Looked up again: another Remove may have taken it meanwhile.
        const auto position = FindByUuid(id.ToString());
        if (position == Container<ServerService>::end()) {
            return;
        }
        // It may have been registered again while the DELETEs went out (by
        // RegisterServices, or an Add after another Remove): ended here,
        // under the lock every registration of the tree is made under, so
        // none is left for a service the tree no longer has.
        taken_back = m_registration->TakeBack(id);
        service = *position;
        if (m_router.RouteCount() != 0) {
            SendElementGone(*service);
            CancelAutosubscription(*service);
            service->ClearRouting(m_router);
        }
        Erase(position);
        service->SetParent({});
        // The detached subtree gets a lock of its own, held until every
        // container of it has taken it.
        const auto fresh = ara::rest::MakeSharedPointer<std::recursive_mutex>();
        std::lock_guard hold(*fresh);
        ShareServerTreeLock(*service, fresh);
    }
    // Bounded by the client's connection time-out, like OnRemoved's wait.
    taken_back.wait();
}

Server::Services Server::GetServices()
{
    const auto lock = LockChildren();
    return {Container<ServerService>::begin(), Container<ServerService>::end()};
}

std::shared_ptr<BaseXObject> Server::FindByNameRecursive(const std::string& name)
{
    if (GetName() == name) {
        return Self();
    }
    const auto lock = LockChildren();
    return nodes::FoundOrBelow<ServerService>(
        *this, FindByName(name), [&](ServerService& service) { return service.FindByNameRecursive(name); });
}

std::shared_ptr<BaseXObject> Server::FindByUuidRecursive(const std::string& id)
{
    if (GetUuid().ToString() == id) {
        return Self();
    }
    const auto lock = LockChildren();
    return nodes::FoundOrBelow<ServerService>(
        *this, FindByUuid(id), [&](ServerService& service) { return service.FindByUuidRecursive(id); });
}

std::shared_ptr<BaseXObject> Server::FindByUriRecursive(const std::string& uri)
{
    if (GetUri().ToString(false) == uri) {
        return Self();
    }
    const auto lock = LockChildren();
    return nodes::FoundOrBelow<ServerService>(
        *this, FindByUri(uri), [&](ServerService& service) { return service.FindByUriRecursive(uri); });
}

// The hash of what the websocket read sends, services cut down to their
// references, which is what the REST server keeps for the data it sent: a
// notification that leaves the list as its subscriber saw it sends nothing.
std::size_t Server::GetQueryHash(const ara::rest::Uri& uri)
{
    return static_cast<std::size_t>(WsServiceList(*this, uri).Hash());
}

Server::Outcome Server::OnQuery(const ara::rest::Uri& uri, ServerReply& reply)
{
    if (!TriggerPreGetCallback(reply)) {
        return Outcome::Handled;
    }
    QueryHandler<ServerService> query(ara::rest::Uri(uri, ara::rest::GetDefaultAllocator()), this);
    nodes::ApplyLimits(query, *this);
    auto data = query.Process();
    // The service list accepts no filters.
    if (query.IsFiltered() || query.IsFreeTextFiltered()) {
        reply.SendBadRequest();
        return Outcome::Handled;
    }
    reply.Send(nodes::MakeListAnswer(query, std::move(data)));
    TriggerPostGetCallback();
    return Outcome::Handled;
}

Server::Outcome Server::OnWsQuery(const ara::rest::Uri& uri, ServerReply& reply)
{
    if (!TriggerPreGetCallback(reply)) {
        return Outcome::Handled;
    }
    WsServiceList(*this, uri).SendTo(reply);
    TriggerPostGetCallback();
    return Outcome::Handled;
}

bool Server::CanSendNotification(const std::shared_ptr<BaseXObject>& object) const
{
    return object && m_use_automatic_notifications.load() && m_running.load();
}

// Each takes the tree lock before the controller takes its own mutex, the
// one order of the two locks.
void Server::Notify(const std::shared_ptr<BaseXObject>& object, XObjectCallbackType type)
{
    if (const auto controller = GetNotificationController()) {
        const auto lock = LockChildren();
        controller->Notify(object, type);
    }
}

SubscriptionStatus Server::GetSubscriptionStatus(const BaseXObject& object) const
{
    const auto controller = GetNotificationController();
    if (!controller) {
        return SubscriptionStatus::kNone;
    }
    const auto lock = LockChildren();
    return controller->GetSubscriptionStatus(object);
}

void Server::SendElementGone(const BaseXObject& object)
{
    if (const auto controller = GetNotificationController()) {
        const auto lock = LockChildren();
        controller->SendElementGone(object);
    }
}

void Server::CancelAutosubscription(const BaseXObject& object)
{
    if (const auto controller = GetNotificationController()) {
        const auto lock = LockChildren();
        controller->CancelAutosubscriptions(object);
    }
}

void Server::Autosubscribe(const BaseXObject& object)
{
    if (const auto controller = GetNotificationController()) {
        const auto lock = LockChildren();
        controller->AutoSubscribe(object);
    }
}

void Server::SetupCallbacks()
{
    // The callbacks find the server through the changed object's root, so
    // they hold no reference to this server, and they notify on the
    // changing thread without any object's data lock (the objects call them
    // after releasing it) or commit lock.
    SetPostPropertyChangeCallback([](std::shared_ptr<BaseXObject> object, const std::string&) {
        if (IsOutsideTransaction(object)) {
            NotifyOutsideCommits(&NotifyWithParent, std::move(object), XObjectCallbackType::kPostPropertyChange);
        }
    });
    SetPostTransactionCommitCallback([](std::shared_ptr<BaseType> object) {
        NotifyOutsideCommits(&NotifyWithParent, std::dynamic_pointer_cast<BaseXObject>(object),
                             XObjectCallbackType::kPostTransactionCommit);
    });
    SetPostUpdateCallback([](std::shared_ptr<BaseXObject> object) {
        if (IsOutsideTransaction(object)) {
            NotifyOutsideCommits(&NotifyWithParent, std::move(object), XObjectCallbackType::kPostUpdate);
        }
    });
    SetPostAddCallback([](std::shared_ptr<BaseXObject> object) {
        NotifyOutsideCommits(&NotifyParent, std::move(object), XObjectCallbackType::kPostAdd);
    });
    SetPostRemoveCallback([](std::shared_ptr<BaseXObject> object) {
        NotifyOutsideCommits(&NotifyParent, std::move(object), XObjectCallbackType::kPostRemove);
    });
    SetPostRemoveFieldCallback([](std::shared_ptr<BaseXObject> object, const ara::rest::ogm::Object&) {
        if (IsOutsideTransaction(object)) {
            NotifyOutsideCommits(&NotifyWithParent, std::move(object), XObjectCallbackType::kPostRemoveField);
        }
    });
}

} // namespace wexa
