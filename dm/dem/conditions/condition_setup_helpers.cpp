#include <string>
#include <utility>
#include <vector>

#include "dem/config/setup_config.h"
#include "dem/dem/utils.h"
#include "oz/dm/foundation/logging.h"

namespace oz::dm::dem::config {

namespace {

struct Family_texts {
    const char* condition_trace;
    const char* group_trace;
    const char* conditions_key;
    const char* groups_key;
    const char* skeleton_key;
    const char* member_key;
    const char* conditions_label;
    const char* groups_label;
    const char* ignored;
    std::uint16_t set_task;
    std::uint16_t get_task;
};

const Family_texts clear_texts{"Clear_condition_setup_helpers::setup_clear_condition_map",
                               "Clear_condition_setup_helpers::setup_clear_condition_group_map",
                               "diagnostic_clear_condition",
                               "diagnostic_clear_condition_group",
                               "clear_condition_skeleton_id",
                               "clear_condition_id",
                               "clear conditions",
                               "clear conditions groups",
                               "DM->DEM clear_condition set_state service ignored (DEM is not initialized).",
                               task_id::clear_condition_set,
                               task_id::clear_condition_get};
const Family_texts enable_texts{"Enable_condition_setup_helpers::setup_enable_condition_map",
                                "Enable_condition_setup_helpers::setup_enable_condition_group_map",
                                "diagnostic_enable_condition",
                                "diagnostic_enable_condition_group",
                                "enable_condition_skeleton_id",
                                "enable_condition_id",
                                "enable conditions",
                                "enable conditions groups",
                                "DM->DEM enable_condition set_state service ignored (DEM is not initialized).",
                                task_id::enable_condition_set,
                                task_id::enable_condition_get};
const Family_texts storage_texts{"Storage_condition_setup_helpers::setup_storage_condition_map",
                                 "Storage_condition_setup_helpers::setup_storage_condition_group_map",
                                 "diagnostic_storage_condition",
                                 "diagnostic_storage_condition_group",
                                 "storage_condition_skeleton_id",
                                 "storage_condition_id",
                                 "storage conditions",
                                 "storage condition groups",
                                 "",
                                 0,
                                 0};

// Binds a clear or enable condition to its State field: reads and writes run
// on pool 0; a write is applied only when the DEM ran at the time it arrived.
template <typename Condition>
void bind_to_service(Condition& condition, Condition_service_wrapper& wrapper, Dem_thread_pool_interface& pool0,
                     const Family_texts& texts)
{
    wrapper.create_skeleton();
    wrapper.register_set_handler([&condition, &pool0, &texts](bool requested) {
        nx::com::Promise<bool> promise;
        auto result = promise.get_future();
        const bool running = is_running(pool0);
        pool0.post_task(Dem_task{texts.set_task,
                                 [&condition, &texts, requested, running, promise = std::move(promise)]() mutable {
                                     if (running) {
                                         condition.set_state(requested);
                                     } else {
                                         OZ_DM_LOG_WARN(texts.ignored);
                                     }
                                     promise.set_value(condition.get_state());
                                 },
                                 true});
        return result;
    });
    wrapper.register_get_handler([&condition, &pool0, &texts] {
        nx::com::Promise<bool> promise;
        auto result = promise.get_future();
        pool0.post_task(Dem_task{
            texts.get_task,
            [&condition, promise = std::move(promise)]() mutable { promise.set_value(condition.get_state()); }, false});
        return result;
    });
    wrapper.update_state(condition.get_state());
    wrapper.offer_service();
}

template <typename Condition, typename Group>
void setup_family(const nlohmann::json& dem, std::unordered_map<std::uint32_t, Condition>& conditions,
                  std::unordered_map<std::uint32_t, Group>& groups, Wrapper_table<Condition_service_wrapper>* wrappers,
                  Dem_thread_pool_interface* pool0, const Family_texts& texts)
{
    OZ_DM_LOG_DEBUG(texts.condition_trace);
    if (const auto* section = find_section(dem, texts.conditions_key)) {
        std::uint16_t count = 0;
        const auto total = for_each_entry(*section, [&](const nlohmann::json& entry) {
            const auto id = required<std::uint32_t>(entry, "id");
            const auto skeleton_id = required<std::uint32_t>(entry, texts.skeleton_key);
            auto& condition = conditions.try_emplace(id, id, skeleton_id).first->second;
            if (wrappers != nullptr) {
                bind_to_service(condition, *wrappers->by_id.at(skeleton_id), *pool0, texts);
            }
            ++count;
        });
        log_setup_status(count, total, texts.conditions_label);
    }
    OZ_DM_LOG_DEBUG(texts.group_trace);
    if (const auto* section = find_section(dem, texts.groups_key)) {
        std::uint16_t count = 0;
        const auto total = for_each_entry(*section, [&](const nlohmann::json& entry) {
            const auto id = required<std::uint32_t>(entry, "id");
            std::vector<std::uint32_t> members;
            for_each_entry(as_object(entry).at(texts.member_key),
                           [&](const nlohmann::json& member) {
                               members.push_back(oz::plk::json::checked_get<std::uint32_t>(member, texts.member_key));
                           });
            auto& group = groups.try_emplace(id, id, members).first->second;
            for (const auto member : members) {
                auto& condition = conditions.at(member);
                group.add_condition(condition);
                condition.add_listener(group);
            }
            ++count;
        });
        log_setup_status(count, total, texts.groups_label);
    }
}

} // namespace

void Setup_config::setup_clear_conditions(const nlohmann::json& dem, Dem_objects& objects,
                                          Dem_thread_pool_interface& pool0)
{
    setup_family(dem, objects.clear_conditions, objects.clear_condition_groups, &objects.clear_condition_wrappers,
                 &pool0, clear_texts);
}

void Setup_config::setup_enable_conditions(const nlohmann::json& dem, Dem_objects& objects,
                                           Dem_thread_pool_interface& pool0)
{
    setup_family(dem, objects.enable_conditions, objects.enable_condition_groups, &objects.enable_condition_wrappers,
                 &pool0, enable_texts);
}

void Setup_config::setup_storage_conditions(const nlohmann::json& dem, Dem_objects& objects)
{
    setup_family<Storage_condition, Storage_condition_group>(
        dem, objects.storage_conditions, objects.storage_condition_groups, nullptr, nullptr, storage_texts);
}

} // namespace oz::dm::dem::config
