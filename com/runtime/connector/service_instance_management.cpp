/*
 * Finds or creates the instance for a pair of ids and moves it between the two lists as its offer
 * starts and stops. New instances enter the list of those not offered; switch_to_offered_state
 * moves the pack, sets the instance's flag and then notifies its clients, while
 * switch_to_not_offered_state moves it back and clears the flag. The lists must stay in step with
 * the flags, and a living instance stands in one list at a time.
 */
#include "service_instance_management.h"

#include <algorithm>
#include <utility>

namespace oz::com::connector {

namespace {

bool matches(const Service_instance_management::Service_instance_pack& pack,
             const nx::com::runtime::Service_id& service_id, const nx::com::runtime::Instance_id& instance_id)
{
    return pack.service_id == service_id && pack.instance_id == instance_id;
}

} // namespace

std::shared_ptr<nx::com::runtime::detail::Service_instance_impl>
Service_instance_management::get_service_instance(const nx::com::runtime::Service_id& service_id,
                                                  const nx::com::runtime::Instance_id& instance_id,
                                                  std::shared_ptr<const Registry> registry)
{
    // Expired packs go first: find_service_instance stops at the first match, so a dead pack left
    // in front would hide a living one with the same ids.
    cleanup(m_not_offered);
    cleanup(m_offered);
    if (auto instance = find_service_instance(m_not_offered, service_id, instance_id)) {
        return instance;
    }
    if (auto instance = find_service_instance(m_offered, service_id, instance_id)) {
        return instance;
    }
    // The registry is handed on only here; an existing instance keeps the one it was created with.
    auto instance =
        std::make_shared<nx::com::runtime::detail::Service_instance_impl>(service_id, instance_id, std::move(registry));
    m_not_offered.push_back(Service_instance_pack{service_id, instance_id, instance});
    return instance;
}

void Service_instance_management::switch_to_offered_state(const nx::com::runtime::Service_id& service_id,
                                                          const nx::com::runtime::Instance_id& instance_id)
{
    if (auto instance = find_instance_and_move(service_id, instance_id, m_not_offered, m_offered)) {
        // The flag comes before the notification, because notify_assigned_clients returns at once
        // while the instance is not offered. The move is complete by then, so handlers that change
        // the lists disturb no iterator here.
        instance->set_offered(true);
        instance->notify_assigned_clients();
    }
}

void Service_instance_management::switch_to_not_offered_state(const nx::com::runtime::Service_id& service_id,
                                                              const nx::com::runtime::Instance_id& instance_id)
{
    // Nothing happens when the pair is not in the offered list, as after a second withdrawal.
    if (auto instance = find_instance_and_move(service_id, instance_id, m_offered, m_not_offered)) {
        instance->set_offered(false);
    }
}

std::vector<std::shared_ptr<nx::com::runtime::detail::Service_instance_impl>>
Service_instance_management::get_offered_service_instances(const nx::com::runtime::Service_id& service_id,
                                                           const nx::com::runtime::Instance_id& instance_id) const
{
    const bool any_instance = instance_id.to_string() == nx::com::runtime::Instance_id::Any;
    std::vector<std::shared_ptr<nx::com::runtime::detail::Service_instance_impl>> result;
    for (const auto& pack : m_offered) {
        if (pack.service_id != service_id || (!any_instance && pack.instance_id != instance_id)) {
            continue;
        }
        // This const method cannot sweep the list, so packs that expired since the last clean-up
        // are passed over here.
        if (auto instance = pack.instance.lock()) {
            result.push_back(std::move(instance));
        }
    }
    return result;
}

std::shared_ptr<nx::com::runtime::detail::Service_instance_impl>
Service_instance_management::find_service_instance(const Pack_list& packs,
                                                   const nx::com::runtime::Service_id& service_id,
                                                   const nx::com::runtime::Instance_id& instance_id)
{
    const auto it = std::find_if(packs.begin(), packs.end(),
                                 [&](const auto& pack) { return matches(pack, service_id, instance_id); });
    if (it == packs.end()) {
        return nullptr;
    }
    // Null as well when the pack is there but its instance has expired; callers cannot tell this
    // from a missing pack.
    return it->instance.lock();
}

void Service_instance_management::cleanup(Pack_list& packs)
{
    std::erase_if(packs, [](const auto& pack) { return pack.instance.expired(); });
}

std::shared_ptr<nx::com::runtime::detail::Service_instance_impl>
Service_instance_management::find_instance_and_move(const nx::com::runtime::Service_id& service_id,
                                                    const nx::com::runtime::Instance_id& instance_id, Pack_list& source,
                                                    Pack_list& target)
{
    cleanup(m_not_offered);
    cleanup(m_offered);
    const auto it = std::find_if(source.begin(), source.end(),
                                 [&](const auto& pack) { return matches(pack, service_id, instance_id); });
    if (it == source.end()) {
        return nullptr;
    }
    // Source and target must be different lists, or push_back could invalidate the iterator that
    // erase needs. With source [A, B, C], moving B leaves [A, C] and puts B at the end of target.
    target.push_back(std::move(*it));
    source.erase(it);
    return target.back().instance.lock();
}

} // namespace oz::com::connector
