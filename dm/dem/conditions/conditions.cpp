#include "dem/conditions/conditions.h"

#include "dem/event/event.h"

namespace oz::dm::dem {

Condition_group_base::Condition_group_base(std::uint32_t id, std::vector<std::uint32_t> condition_ids)
    : id(id), condition_ids(std::move(condition_ids))
{}

void Enable_condition_group::notify_listener(Event& event) { event.on_enable_condition_group_changed(is_fulfilled()); }

void Storage_condition_group::notify_listener(Event& event)
{
    event.on_storage_condition_group_changed(is_fulfilled());
}

} // namespace oz::dm::dem
