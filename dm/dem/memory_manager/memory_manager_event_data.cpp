#include "dem/memory_manager/memory_manager_event_data.h"

#include <stdexcept>

#include "dem/dem/uds_status.h"
#include "dem/event/event.h"
#include "dem/operation_cycle/operation_cycle.h"
#include "oz/dm/foundation/logging.h"

namespace oz::dm::dem {

using foundation::serialize::Serialized_data;

namespace {
const std::string layout_error = "The persistence layout does not correspond to the JSON config.";
}

void Memory_manager_administrative_data::init(Persistency_access_record& access)
{
    if (persistency == nullptr) {
        return;
    }
    OZ_DM_LOG_INFO("Memory_manager_administrative_data::init");
    for (auto* event : events) {
        Serialized_data record;
        if (read_record(*persistency, record_key(event->get_id()), record, access) && !record.data.empty()) {
            event->deserialize_administrative_data(record);
            event->reset_administrative_data_changed();
        }
    }
    restored = true;
    OZ_DM_LOG_INFO("Memory_manager_administrative_data::init complete");
}

void Memory_manager_administrative_data::write_back()
{
    if (persistency == nullptr) {
        return;
    }
    for (auto* event : events) {
        if (!event->is_administrative_data_changed()) {
            continue;
        }
        Serialized_data record;
        event->serialize_administrative_data(record);
        persistency->set_data(record_key(event->get_id()), record);
        event->reset_administrative_data_changed();
    }
    restored = false;
}

std::vector<std::string> Memory_manager_administrative_data::own_keys() const
{
    std::vector<std::string> keys;
    for (const auto* event : events) {
        keys.push_back(record_key(event->get_id()));
    }
    return keys;
}

void Memory_manager_uds_status_byte::init(Persistency_access_record& access)
{
    OZ_DM_LOG_INFO("Memory_manager_uds_status_byte::init");
    Serialized_data record;
    access.key = key;
    access.value.clear();
    if (persistency) {
        read_record(*persistency, key, record, access);
    }
    if (!record.data.empty()) {
        std::uint32_t count = 0;
        record.deserialize(count);
        if (count != events.size()) {
            OZ_DM_LOG_ERROR("Memory_manager_uds_status_byte::init: " + layout_error);
            throw std::invalid_argument(layout_error);
        }
        for (auto* event : events) {
            std::uint32_t id = 0;
            std::uint8_t status = 0;
            record.deserialize(id);
            record.deserialize(status);
            if (id != event->get_id()) {
                const std::string message = "Event-id stored does not correspond to the one read from JSON config";
                OZ_DM_LOG_ERROR("Memory_manager_uds_status_byte::init: " + message);
                throw std::invalid_argument(message);
            }
            event->set_uds_status_byte(status);
            if (status != uds_status::event_status_mask) {
                event->notify_event_status_change(uds_status::event_status_mask, status);
            }
        }
    }
    restored = true;
    OZ_DM_LOG_INFO("Memory_manager_uds_status_byte::init complete");
}

void Memory_manager_uds_status_byte::write_back()
{
    if (!events.empty()) {
        Serialized_data record;
        record.serialize(static_cast<std::uint32_t>(events.size()));
        for (const auto* event : events) {
            record.serialize(event->get_id());
            record.serialize(event->get_uds_status_byte());
        }
        if (persistency) {
            persistency->set_data(key, record);
        }
    }
    restored = false;
}

void Memory_manager_operation_cycle::add_operation_cycle(Operation_cycle* cycle)
{
    cycles.try_emplace(cycle->get_id(), cycle);
}

void Memory_manager_operation_cycle::init(Persistency_access_record& access)
{
    OZ_DM_LOG_INFO("Memory_manager_operation_cycle::init");
    Serialized_data record;
    access.key = key;
    access.value.clear();
    if (persistency) {
        read_record(*persistency, key, record, access);
    }
    if (!record.data.empty()) {
        std::uint32_t count = 0;
        record.deserialize(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint32_t id = 0;
            std::uint8_t state = 0;
            record.deserialize(id);
            record.deserialize(state);
            auto found = cycles.find(id);
            if (found == cycles.end()) {
                OZ_DM_LOG_ERROR("Memory_manager_operation_cycle::init: " + layout_error);
                throw std::invalid_argument(layout_error);
            }
            found->second->set_state(state);
            if (state != cycle_state::ended && found->second->has_skeleton()) {
                found->second->publish_state();
            }
        }
    }
    restored = true;
    OZ_DM_LOG_INFO("Memory_manager_operation_cycle::init complete");
}

void Memory_manager_operation_cycle::write_back()
{
    if (!cycles.empty()) {
        Serialized_data record;
        record.serialize(static_cast<std::uint32_t>(cycles.size()));
        for (const auto& [id, cycle] : cycles) {
            record.serialize(id);
            record.serialize(cycle->get_state());
        }
        if (persistency) {
            persistency->set_data(key, record);
        }
    }
    restored = false;
}

} // namespace oz::dm::dem
