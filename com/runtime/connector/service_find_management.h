#pragma once

#include <memory>
#include <vector>

#include "../core/thread_affinity_check.h"
#include "nx/com/runtime/instance_id.h"
#include "nx/com/runtime/service_handle.h"
#include "nx/com/runtime/service_id.h"
#include "oz/com/connector/service_find_notifier.h"
#include "oz/com/connector/service_finder.h"

namespace oz::com {
class Task_executor;
} // namespace oz::com

namespace oz::com::registry {
class Registry;
} // namespace oz::com::registry

namespace oz::com::connector {

class Registry;
class Subscription;

// The find side of the registry: one-shot finds, continuing finds and the
// notifications of finds the daemon reports. Its lists are touched on the
// worker thread only.
class Service_find_management final : public Service_finder, public Service_find_notifier {
public:
    explicit Service_find_management(std::shared_ptr<oz::com::Task_executor> executor);
    ~Service_find_management() override;

    Service_find_management(const Service_find_management&) = delete;
    Service_find_management& operator=(const Service_find_management&) = delete;

    void init(const std::shared_ptr<const Registry>& registry);

    std::vector<nx::com::runtime::Service_handle>
    find_service(const nx::com::runtime::Service_id& service_id,
                 const nx::com::runtime::Instance_id& instance_id) override;
    // Where a find looks: this process, and through the daemon beyond it
    // while nothing here matches.
    enum class Scope : bool { this_process, beyond };

    std::shared_ptr<nx::com::runtime::Service_finder::Subscription_handle>
    start_find_service(Find_handler handler, const nx::com::runtime::Service_id& service_id,
                       const nx::com::runtime::Instance_id& instance_id) override;
    std::shared_ptr<nx::com::runtime::Service_finder::Subscription_handle>
    start_find_service(Find_handler handler, const nx::com::runtime::Service_id& service_id,
                       const nx::com::runtime::Instance_id& instance_id, Scope scope);
    std::shared_ptr<Find_notification_function>
    subscribe_find_notification(Find_notification_function function) override;

    // An instance was just offered or withdrawn: matching finds re-run.
    void state_change_notify(const nx::com::runtime::Service_id& service_id,
                             const nx::com::runtime::Instance_id& instance_id);
    // Continuing finds kept, ended ones not yet swept out included.
    std::size_t kept_finds() const { return m_subscriptions.size(); }

    // The daemon reported a find.
    void subscribe_find_notify(const nx::com::runtime::Service_id& service_id,
                               const nx::com::runtime::Instance_id& instance_id);
    // The daemon refused to look for these ids (this process or its user
    // holds its share of finds): a one-shot find waiting for them fails at
    // once; a continuing find, whose handler takes only lists, stays and
    // asks again when it runs again.
    void find_refused(const nx::com::runtime::Service_id& service_id,
                      const nx::com::runtime::Instance_id& instance_id);

private:
    struct Subscription_entry {
        nx::com::runtime::Service_id service_id;
        nx::com::runtime::Instance_id instance_id;
        std::weak_ptr<Subscription> subscription;
        Scope scope{Scope::beyond};
    };
    using Entry_list = std::vector<Subscription_entry>;
    using Notification_list = std::vector<std::weak_ptr<Find_notification_function>>;

    std::shared_ptr<nx::com::runtime::Service_finder::Subscription_handle>
    start_find(Find_handler handler, const nx::com::runtime::Service_id& service_id,
               const nx::com::runtime::Instance_id& instance_id, Scope scope, std::function<void()> on_refused);
    // Once, on the worker thread, before the first find that asks the
    // daemon: the daemon's refusals reach find_refused.
    void listen_for_refusals();
    void run_find_task(const std::shared_ptr<Subscription>& subscription,
                       const nx::com::runtime::Service_id& service_id,
                       const nx::com::runtime::Instance_id& instance_id, Scope scope);
    void add_find_notification(const std::shared_ptr<Find_notification_function>& function,
                               const std::shared_ptr<oz::com::registry::Registry>& daemon_registry);

    std::vector<nx::com::runtime::Service_handle>
    find_service_internal(const nx::com::runtime::Service_id& service_id,
                          const nx::com::runtime::Instance_id& instance_id, Scope scope) const;
    void collect_callback_candidates_and_remove_expired(const nx::com::runtime::Service_id& service_id,
                                                        const nx::com::runtime::Instance_id& instance_id,
                                                        Entry_list& candidates);
    void collect_callback_candidates_and_remove_expired(Notification_list& candidates);
    void callback_and_collect_remove_requests(const Entry_list& candidates, Entry_list& remove_requests) const;
    void remove_no_longer_interested(const Entry_list& remove_requests);

    std::weak_ptr<const Registry> m_registry;
    Entry_list m_subscriptions;
    // Ended finds leave expired entries behind; they are swept out whenever
    // the list has doubled since the last sweep, so that finds started and
    // ended again and again while nothing is offered cannot grow it.
    std::size_t m_sweep_at{64};
    Notification_list m_find_notifications;
    bool m_listening_for_refusals{false};
    std::shared_ptr<oz::com::Task_executor> m_executor;
    // Debug builds stop a call that comes from any thread but the worker thread.
    [[no_unique_address]] oz::com::Thread_affinity_check m_thread_check;
};

} // namespace oz::com::connector
