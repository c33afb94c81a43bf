/*
 * Runs service finds, one-shot and lasting, and repeats them when offers change. A find made on a
 * caller's thread becomes a subscription plus a task for the executor; the task looks up the
 * current offers, passes them to the handler and keeps the subscription if the handler wants more.
 * Later state changes run the matching finds again, and finds of wide scope also ask the daemon's
 * registry for providers. The lists are touched on the owner thread only and need no lock. They
 * hold weak references, so a find ends when its caller lets go of the handle.
 */
#include "service_find_management.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <future>
#include <string>
#include <utility>

#include "nx/com/future.h"
#include "nx/com/runtime/futures.h"
#include "oz/com/exceptions.h"
#include "oz/com/registry/registry.h"
#include "oz/com/task_executor.h"
#include "registry.h"
#include "subscription.h"

namespace oz::com::connector {

namespace {

// How long a one-shot find waits for a non-empty answer.
constexpr std::chrono::nanoseconds one_shot_find_timeout{100'000'000};

// Tells a pattern from a real instance: a find for it matches each instance of the service and
// asks the daemon even when there are local offers.
bool is_any_instance(const nx::com::runtime::Instance_id& instance_id)
{
    return instance_id.to_string() == nx::com::runtime::Instance_id::Any;
}

// For the public operations, which need a strong reference to carry into their task and report a
// missing registry by throwing. The methods on the worker lock the registry themselves and quietly
// do nothing when it has gone.
std::shared_ptr<const Registry> lock_registry(const std::weak_ptr<const Registry>& registry)
{
    auto strong = registry.lock();
    if (!strong) {
        // Used before init, or after the registry has gone.
        throw std::bad_weak_ptr{};
    }
    return strong;
}

} // namespace

Service_find_management::Service_find_management(std::shared_ptr<oz::com::Task_executor> executor)
    : m_executor(std::move(executor))
{}

Service_find_management::~Service_find_management() = default;

// Held weakly because this object is a member of the registry: a strong reference would be a cycle
// that keeps both alive. Has to come before the first find or notification, which otherwise throws
// std::bad_weak_ptr.
void Service_find_management::init(const std::shared_ptr<const Registry>& registry) { m_registry = registry; }

// Blocks the caller for up to 100 ms. It starts an ordinary find and waits for the first list that
// is not empty; a provider that turns up within that time still counts. A refusal by the daemon is
// thrown from here, while a timeout gives an empty list.
std::vector<nx::com::runtime::Service_handle>
Service_find_management::find_service(const nx::com::runtime::Service_id& service_id,
                                      const nx::com::runtime::Instance_id& instance_id)
{
    // The find runs as a task on that same thread, which would sit waiting here for a task queued
    // behind it.
    if (m_executor->running_in_this_thread()) {
        throw oz::com::Illegal_state_exception(
            "Service_find_management::find_service: called on the runtime's worker thread, where its own find could "
            "never run");
    }
    using Result = std::vector<nx::com::runtime::Service_handle>;
    // Settled once, by a list or by the daemon's refusal, both on the
    // worker thread.
    struct One_shot {
        nx::com::Promise<Result> promise;
        bool settled{false};
    };
    // Shared with both functions below, as one of them may still be running on the worker when
    // this call has timed out and returned.
    auto shot = std::make_shared<One_shot>();
    auto future = shot->promise.get_future();
    // Must stay in scope until the wait is over. The posted task sees the subscription only
    // weakly, so without this handle the find would be dropped before or after its first run.
    const auto handle = start_find(
        [shot](Result instances) {
            // The promise can be set once only, and a refusal may have come first. Returning false
            // ends the find.
            if (shot->settled) {
                return false;
            }
            // Nothing offered yet: returning true keeps the find registered, so a later offer runs
            // it again.
            if (instances.empty()) {
                return true;
            }
            shot->settled = true;
            shot->promise.set_value(std::move(instances));
            return false;
        },
        service_id, instance_id, Scope::beyond,
        [shot, text = service_id.to_string() + " / " + instance_id.to_string()] {
            // Tests and sets the flag in one step, so a refusal that arrives after a list, or a
            // second refusal, changes nothing.
            if (!std::exchange(shot->settled, true)) {
                shot->promise.set_exception(std::make_exception_ptr(oz::com::Service_not_available_exception(
                    "find of " + text +
                    " refused by the communication daemon: this process or its user holds its share of finds")));
            }
        });
    // A wall-clock step must neither cut the wait short nor stretch it.
    const auto deadline = std::chrono::steady_clock::now() + one_shot_find_timeout;
    // Ready means either a list or a refusal; get returns the one and throws the other.
    if (future.wait_until(deadline) == std::future_status::ready) {
        return future.get();
    }
    // Returning drops the handle, and with it the find; its entry is swept from the list later.
    return {};
}

std::shared_ptr<nx::com::runtime::Service_finder::Subscription_handle>
Service_find_management::start_find_service(Find_handler handler, const nx::com::runtime::Service_id& service_id,
                                            const nx::com::runtime::Instance_id& instance_id)
{
    return start_find_service(std::move(handler), service_id, instance_id, Scope::beyond);
}

std::shared_ptr<nx::com::runtime::Service_finder::Subscription_handle>
Service_find_management::start_find_service(Find_handler handler, const nx::com::runtime::Service_id& service_id,
                                            const nx::com::runtime::Instance_id& instance_id, Scope scope)
{
    // No refusal function is passed on; the one-shot find is the one caller that supplies it.
    return start_find(std::move(handler), service_id, instance_id, scope, {});
}

// The part of a find that runs on the caller's thread. The pointer returned is the sole owner of
// the subscription, so the caller controls how long the find lasts.
std::shared_ptr<nx::com::runtime::Service_finder::Subscription_handle>
Service_find_management::start_find(Find_handler handler, const nx::com::runtime::Service_id& service_id,
                                    const nx::com::runtime::Instance_id& instance_id, Scope scope,
                                    std::function<void()> on_refused)
{
    auto registry = lock_registry(m_registry);
    auto subscription = std::make_shared<Subscription>(registry, std::move(handler), std::move(on_refused));
    // The registry reference keeps this find management, one of its members,
    // alive until the task has run.
    m_executor->post([this, service_id, instance_id, scope, registry = std::move(registry),
                      weak_subscription = std::weak_ptr<Subscription>(subscription)] {
        // If the caller let go of the handle before the task had its turn, there is no lookup and
        // the handler is not called.
        if (auto strong = weak_subscription.lock()) {
            run_find_task(strong, service_id, instance_id, scope);
        }
    });
    return subscription;
}

// First run of a find. The handler gets the present offers right away, even an empty list, and
// only a find that is still wanted afterwards is stored.
void Service_find_management::run_find_task(const std::shared_ptr<Subscription>& subscription,
                                            const nx::com::runtime::Service_id& service_id,
                                            const nx::com::runtime::Instance_id& instance_id, Scope scope)
{
    m_thread_check.assert_on_owner_thread();
    // Comes before the lookup, since that may already send a request to the daemon and a refusal
    // needs someone listening.
    if (scope == Scope::beyond) {
        listen_for_refusals();
    }
    // Lookup, handler and storing happen in one task, so no other task on this thread can bring a
    // change of offers in between that the find would miss.
    if (subscription->notify(find_service_internal(service_id, instance_id, scope))) {
        // Expired entries otherwise go only when some offer changes, so many short finds could
        // pile up. Each sweep sets the next limit to twice what is left, but at least 64: with 40
        // left it is 80, with 10 left it is 64. The cost of sweeping thus stays small per find.
        if (m_subscriptions.size() >= m_sweep_at) {
            std::erase_if(m_subscriptions, [](const Subscription_entry& entry) { return entry.subscription.expired(); });
            m_sweep_at = std::max<std::size_t>(64, 2 * m_subscriptions.size());
        }
        m_subscriptions.push_back(Subscription_entry{service_id, instance_id, subscription, scope});
    }
}

// The function stays subscribed for as long as the caller keeps the returned pointer; the list
// here refers to it weakly.
std::shared_ptr<Find_notification_function>
Service_find_management::subscribe_find_notification(Find_notification_function function)
{
    auto registry = lock_registry(m_registry);
    // Fetched before the registry reference is moved into the closure below. It may be null, which
    // add_find_notification checks.
    auto daemon_registry = registry->get_registry();
    auto stored = std::make_shared<Find_notification_function>(
        [function = std::move(function), registry = std::move(registry)](nx::com::runtime::Service_id service_id,
                                                                         nx::com::runtime::Instance_id instance_id) {
            function(service_id, instance_id);
        });
    // The stored function holds the registry, and with it this object.
    m_executor->post([this, stored, daemon_registry = std::move(daemon_registry)] {
        add_find_notification(stored, daemon_registry);
    });
    return stored;
}

void Service_find_management::add_find_notification(const std::shared_ptr<Find_notification_function>& function,
                                                    const std::shared_ptr<oz::com::registry::Registry>& daemon_registry)
{
    m_thread_check.assert_on_owner_thread();
    // Stored before the check below, so the function is on the list even when there is no daemon
    // registry to subscribe to.
    m_find_notifications.push_back(function);
    const auto registry = m_registry.lock();
    if (!daemon_registry || !registry) {
        return;
    }
    // The registry client may outlive the connector registry; it reaches this
    // object only while the registry lives.
    std::weak_ptr<Service_find_management> self = std::shared_ptr<Service_find_management>(registry, this);
    daemon_registry->subscribe_find_notification(
        [self = std::move(self)](nx::com::runtime::Service_id service_id, nx::com::runtime::Instance_id instance_id) {
            // Besides checking, this keeps the registry, and so this object, alive while the
            // notification runs.
            if (auto strong = self.lock()) {
                strong->subscribe_find_notify(service_id, instance_id);
            }
        });
}

// Subscribes to refusals once for this object, at the first find that reaches beyond the local
// offers.
void Service_find_management::listen_for_refusals()
{
    if (m_listening_for_refusals) {
        return;
    }
    const auto registry = m_registry.lock();
    const auto daemon_registry = registry ? registry->get_registry() : nullptr;
    if (!daemon_registry) {
        return;
    }
    // Set only when there is a daemon registry to listen to; after an early return above, the next
    // such find tries again.
    m_listening_for_refusals = true;
    std::weak_ptr<Service_find_management> self = std::shared_ptr<Service_find_management>(registry, this);
    daemon_registry->subscribe_find_refusals(
        [self = std::move(self)](nx::com::runtime::Service_id service_id, nx::com::runtime::Instance_id instance_id) {
            if (auto strong = self.lock()) {
                strong->find_refused(service_id, instance_id);
            }
        });
}

// Tells the finds that asked the daemon for exactly these ids. Nothing is erased: a refused find
// stays listed and can still be served by a later local offer.
void Service_find_management::find_refused(const nx::com::runtime::Service_id& service_id,
                                           const nx::com::runtime::Instance_id& instance_id)
{
    m_thread_check.assert_on_owner_thread();
    // Taken out first: what a refused find does may start or end others.
    std::vector<std::shared_ptr<Subscription>> refused;
    for (const auto& entry : m_subscriptions) {
        // Finds of narrower scope sent no request and are passed over. The ids must be equal, with
        // no wildcard matching: a refusal for one instance does not touch a find for any instance.
        if (entry.scope == Scope::beyond && entry.service_id == service_id && entry.instance_id == instance_id) {
            if (auto subscription = entry.subscription.lock()) {
                refused.push_back(std::move(subscription));
            }
        }
    }
    for (const auto& subscription : refused) {
        subscription->refused();
    }
}

// Works in three steps, on copies: pick the matching finds, call them, then erase those that want
// no more. The handlers are foreign code, and no iterator into the stored list is held while they
// run.
void Service_find_management::state_change_notify(const nx::com::runtime::Service_id& service_id,
                                                  const nx::com::runtime::Instance_id& instance_id)
{
    m_thread_check.assert_on_owner_thread();
    Entry_list candidates;
    collect_callback_candidates_and_remove_expired(service_id, instance_id, candidates);
    if (m_subscriptions.empty()) {
        return;
    }
    Entry_list remove_requests;
    callback_and_collect_remove_requests(candidates, remove_requests);
    remove_no_longer_interested(remove_requests);
}

void Service_find_management::subscribe_find_notify(const nx::com::runtime::Service_id& service_id,
                                                    const nx::com::runtime::Instance_id& instance_id)
{
    m_thread_check.assert_on_owner_thread();
    Notification_list candidates;
    collect_callback_candidates_and_remove_expired(candidates);
    if (candidates.empty()) {
        return;
    }
    for (const auto& weak_function : candidates) {
        // Locked at its turn, so a function let go of by an earlier one in this loop is skipped.
        if (auto function = weak_function.lock()) {
            (*function)(service_id, instance_id);
        }
    }
}

std::vector<nx::com::runtime::Service_handle>
Service_find_management::find_service_internal(const nx::com::runtime::Service_id& service_id,
                                               const nx::com::runtime::Instance_id& instance_id, Scope scope) const
{
    const auto registry = m_registry.lock();
    // Without a registry the answer looks the same as when nothing is offered.
    if (!registry) {
        return {};
    }
    auto instances = registry->get_offered_service_instances(service_id, instance_id);
    // A particular instance found locally needs no help from the daemon. A find for any instance
    // asks even when it has results, because local offers may be just some of those that exist.
    if (scope == Scope::beyond && (instances.empty() || is_any_instance(instance_id))) {
        // Fire and forget: a provider the daemon knows of arrives as a local
        // offer later and re-runs this find.
        if (auto daemon_registry = registry->get_registry()) {
            daemon_registry->request_service_proxy(service_id, instance_id);
        }
    }
    std::vector<nx::com::runtime::Service_handle> handles(std::make_move_iterator(instances.begin()),
                                                          std::make_move_iterator(instances.end()));
    return handles;
}

void Service_find_management::collect_callback_candidates_and_remove_expired(
    const nx::com::runtime::Service_id& service_id, const nx::com::runtime::Instance_id& instance_id,
    Entry_list& candidates)
{
    std::erase_if(m_subscriptions, [](const Subscription_entry& entry) { return entry.subscription.expired(); });
    for (const auto& entry : m_subscriptions) {
        // A change of instance "2" reaches finds for "2" and finds for any instance of the
        // service, but not a find for "1".
        if (entry.service_id == service_id &&
            (is_any_instance(entry.instance_id) || entry.instance_id == instance_id)) {
            candidates.push_back(entry);
        }
    }
}

void Service_find_management::collect_callback_candidates_and_remove_expired(Notification_list& candidates)
{
    std::erase_if(m_find_notifications, [](const auto& function) { return function.expired(); });
    // A copy, so that the functions called from it may lead to changes in the stored list.
    candidates = m_find_notifications;
}

void Service_find_management::callback_and_collect_remove_requests(const Entry_list& candidates,
                                                                   Entry_list& remove_requests) const
{
    for (const auto& candidate : candidates) {
        // Looked up again for each candidate, since a handler called earlier in the loop may have
        // ended this find.
        const auto subscription = candidate.subscription.lock();
        if (!subscription) {
            continue;
        }
        // The lookup uses the ids of the find, not those of the change. A find for any instance
        // therefore gets the full current list, and a withdrawn instance is simply absent from it.
        if (!subscription->notify(
                find_service_internal(candidate.service_id, candidate.instance_id, candidate.scope))) {
            remove_requests.push_back(candidate);
        }
    }
}

void Service_find_management::remove_no_longer_interested(const Entry_list& remove_requests)
{
    for (const auto& request : remove_requests) {
        // Two finds may have the same ids, so the subscription itself decides which entry goes. If
        // it has expired meanwhile, the null pointer equals other expired entries with these ids,
        // and they are erased along with it.
        const auto target = request.subscription.lock();
        std::erase_if(m_subscriptions, [&](const Subscription_entry& entry) {
            return entry.service_id == request.service_id && entry.instance_id == request.instance_id &&
                entry.subscription.lock() == target;
        });
    }
}

} // namespace oz::com::connector
