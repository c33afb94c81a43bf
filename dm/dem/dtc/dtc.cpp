#include "dem/dtc/dtc.h"

#include <stdexcept>
#include <string>

#include "dem/conditions/conditions.h"
#include "dem/dem/uds_status.h"
#include "dem/event/event.h"
#include "dem/memory_manager/memory_manager_dtc.h"
#include "dem/thread_pools/dem_thread_pool_interface.h"
#include "oz/dm/foundation/logging.h"

namespace oz::dm::dem {

using foundation::serialize::Serialized_data;
using namespace uds_status;

namespace {

constexpr std::uint8_t persistency_remove = 2;
constexpr std::uint8_t persistency_store = 0;
constexpr std::uint8_t persistency_store_captured = 1;

bool has_bit(std::uint64_t bits, Storage_trigger trigger)
{
    const auto position = static_cast<std::uint64_t>(trigger);
    if (position > static_cast<std::uint64_t>(Storage_trigger::test_passed)) {
        throw std::out_of_range("storage trigger bit position");
    }
    return (bits & (std::uint64_t{1} << position)) != 0;
}

} // namespace

Dtc::Dtc(const Dtc_config& configuration, const Dtc_props& properties)
    : config(configuration), props(&properties), status(initial)
{}

void Dtc::add_event(Event& event, Dem_thread_pool_interface* pool0, Dem_thread_pool_interface* pool1)
{
    events.push_back(&event);
    event.set_dtc(this);
    storage_trigger.set_refs(pool0, pool1);
}

bool Dtc::get_dtc_number(std::uint32_t& number) const
{
    if (!config.dtc_number) {
        return false;
    }
    number = *config.dtc_number;
    return true;
}

std::uint8_t Dtc::derive_status() const
{
    if (events.empty()) {
        return 0;
    }
    std::uint8_t merged = 0;
    for (const auto* event : events) {
        merged |= event->get_uds_status_byte();
    }
    if ((merged & test_failed_since_last_clear) != 0) {
        merged &= static_cast<std::uint8_t>(~test_not_completed_since_last_clear);
    }
    if ((merged & test_failed_this_operation_cycle) != 0) {
        merged &= static_cast<std::uint8_t>(~test_not_completed_this_operation_cycle);
    }
    return merged;
}

void Dtc::update_status()
{
    const std::uint8_t now = derive_status();
    if (now == status) {
        return;
    }
    send_status_changed({config.dtc_number.value_or(0), status, now});
    status = now;
}

void Dtc::update_persistency_state(std::uint8_t reason)
{
    if (memory_manager == nullptr) {
        return;
    }
    memory_manager->set_persistency_state(
        this, reason == persistency_remove ? Memory_manager_dtc::entry_none : Memory_manager_dtc::entry_to_write);
}

void Dtc::send_status_changed(const Dtc_status_change& change)
{
    if (memory_manager) {
        memory_manager->notify_dtc_status_changed(change);
    }
}

bool Dtc::clear(bool only_remove)
{
    const bool allowed = clear_condition_group == nullptr || clear_condition_group->is_fulfilled();
    if (!only_remove) {
        for (auto* event : events) {
            event->clear(allowed);
        }
        update_status();
    }
    return remove_memory_entry(allowed);
}

void Dtc::reenable_monitors()
{
    for (auto* event : events) {
        event->init_monitor(init_monitor_reason::reenabled);
    }
}

bool Dtc::remove_memory_entry(bool allowed)
{
    if (!allowed) {
        return false;
    }
    for (auto& record : extended_data_records) {
        record.capture_requested = false;
    }
    for (auto& record : extended_data_records) {
        record.reset();
    }
    storage_trigger.cancel();
    stored = false;
    update_persistency_state(persistency_remove);
    return true;
}

bool Dtc::check_storage_trigger(std::uint64_t bits, bool& created) { return storage_trigger.check(bits, created); }

std::uint8_t Dtc::get_aging_data(std::uint8_t kind) const
{
    if (events.empty() || !events.front()->get_aging_counter().is_configured()) {
        return 0;
    }
    const auto& aging = events.front()->get_aging_counter();
    const std::uint8_t counter = aging.get_value();
    const std::uint8_t threshold = aging.get_config()->threshold;
    const bool tested_and_passed =
        (status & (test_failed_this_operation_cycle | test_not_completed_this_operation_cycle)) == 0;
    if (counter < threshold) {
        if (kind == 0) {
            return static_cast<std::uint8_t>(threshold - counter);
        }
        if (kind == 1 || counter != 0) {
            return counter;
        }
        return tested_and_passed ? 1 : 0;
    }
    if (kind == 0) {
        return threshold;
    }
    if (kind == 1) {
        return 0;
    }
    return tested_and_passed ? 1 : 0;
}

std::uint8_t Dtc::get_occurrence_counter() const
{
    return events.empty() ? 0 : events.front()->get_occurrence_counter();
}

bool Dtc::are_all_events_aged() const
{
    for (const auto* event : events) {
        if (!event->is_aged()) {
            return false;
        }
    }
    return true;
}

std::vector<std::uint8_t> Dtc::get_record_data(const Extended_data_record& record) const
{
    std::vector<std::uint8_t> bytes;
    std::size_t external = 0;
    for (const auto* handler : record.handlers) {
        if (handler->get_source() == Data_element_source::internal) {
            Serialized_data value;
            static_cast<const Internal_data_element_handler*>(handler)->read_value(*this, value);
            bytes.insert(bytes.end(), value.data.begin(), value.data.end());
        } else {
            const auto& value = record.values.at(external++);
            bytes.insert(bytes.end(), value.data.begin(), value.data.end());
        }
    }
    return bytes;
}

void Dtc::serialize(Serialized_data& out) const
{
    out.serialize(stored);
    for (const auto& record : extended_data_records) {
        out.serialize(record.record_flag);
        Serialized_data elements;
        for (const auto& value : record.values) {
            elements.serialize(value.data);
        }
        out.serialize(elements.data);
        if (elements.error) {
            out.error = true;
        }
    }
}

void Dtc::deserialize(Serialized_data& in)
{
    try {
        in.deserialize(stored);
        for (auto& record : extended_data_records) {
            in.deserialize(record.record_flag);
            Serialized_data elements;
            in.deserialize(elements.data);
            for (auto& value : record.values) {
                value = {};
                elements.deserialize(value.data);
            }
        }
    } catch (const std::out_of_range& error) {
        OZ_DM_LOG_ERROR(std::string("Dtc::deserialize: Caught a \"") + error.what() + "\" exception");
        OZ_DM_LOG_ERROR("Json file is corrupted. It doesn't correspond with the persistency config.");
        throw;
    }
    status = derive_status();
}

void Dtc_storage_trigger::set_refs(Dem_thread_pool_interface* completion_pool, Dem_thread_pool_interface* capture_pool)
{
    first_pool = completion_pool;
    second_pool = capture_pool;
}

void Dtc_storage_trigger::cancel()
{
    if (is_capturing()) {
        state = Capture_state::cancelled;
    }
}

bool Dtc_storage_trigger::check(std::uint64_t bits, bool& created)
{
    created = false;
    if (!dtc.is_stored() && !is_capturing()) {
        if (!has_bit(bits, *trigger_setting)) {
            return true;
        }
        created = true;
    }
    bool requested = false;
    for (auto& record : dtc.get_records()) {
        if (created || (has_bit(bits, record.config->trigger) && record.config->update)) {
            record.capture_requested = true;
            requested = true;
        }
    }
    if (state != Capture_state::idle) {
        if (requested) {
            state = Capture_state::running_again;
        }
        return true;
    }
    if (requested) {
        start_capture();
        if (state != Capture_state::idle) {
            return true;
        }
    }
    // Nothing to capture: the entry exists from now on. Marking it stored
    // lets its events age and keeps later failures from counting as new
    // creations.
    if (created) {
        dtc.set_stored(true);
    }
    dtc.update_persistency_state(persistency_store);
    return true;
}

void Dtc_storage_trigger::start_capture()
{
    struct Pending_element {
        External_data_element_handler_interface* handler;
        std::shared_future<Serialized_data> answer;
    };
    struct Pending_record {
        std::size_t index;
        std::vector<Pending_element> elements;
    };
    auto pending = std::make_shared<std::vector<Pending_record>>();
    auto& records = dtc.get_records();
    for (std::size_t i = 0; i < records.size(); ++i) {
        auto& record = records[i];
        if (!record.capture_requested) {
            continue;
        }
        record.capture_requested = false;
        Pending_record entry{i, {}};
        for (auto* handler : record.handlers) {
            if (handler->get_source() != Data_element_source::external) {
                continue;
            }
            auto* external = static_cast<External_data_element_handler_interface*>(handler);
            std::shared_future<Serialized_data> answer;
            try {
                answer = external->request_read({});
            } catch (const std::exception& error) {
                // The element then contributes its failure value; the
                // capture itself must still complete.
                OZ_DM_LOG_ERROR(std::string("Dtc_storage_trigger: read request failed: ") + error.what());
            }
            entry.elements.push_back({external, std::move(answer)});
        }
        pending->push_back(std::move(entry));
    }
    state = Capture_state::running;
    second_pool->post_task(Dem_task{
        task_id::capture,
        [this, pending, timeout = read_timeout] {
            auto values = std::make_shared<std::vector<std::vector<Serialized_data>>>();
            for (auto& record : *pending) {
                auto& converted = values->emplace_back();
                for (auto& element : record.elements) {
                    Serialized_data value;
                    bool answered = false;
                    try {
                        if (element.answer.valid() && element.answer.wait_for(timeout) == std::future_status::ready) {
                            element.handler->get_read_result(element.answer, value);
                            answered = true;
                        }
                    } catch (const std::exception& error) {
                        OZ_DM_LOG_ERROR(std::string("Dtc_storage_trigger: capture read failed: ") + error.what());
                    }
                    if (!answered) {
                        value = element.handler->failure_value();
                    }
                    converted.push_back(std::move(value));
                }
            }
            first_pool->post_task(Dem_task{task_id::capture_completion,
                                           [this, pending, values] {
                                               if (state == Capture_state::running ||
                                                   state == Capture_state::running_again) {
                                                   auto& records = dtc.get_records();
                                                   for (std::size_t r = 0; r < pending->size(); ++r) {
                                                       auto& record = records[(*pending)[r].index];
                                                       record.record_flag = 0;
                                                       for (const auto& value : (*values)[r]) {
                                                           if (value.error) {
                                                               record.record_flag = 1;
                                                           }
                                                       }
                                                       record.values = std::move((*values)[r]);
                                                   }
                                                   dtc.set_stored(true);
                                                   dtc.update_persistency_state(persistency_store_captured);
                                                   if (state == Capture_state::running_again) {
                                                       start_capture();
                                                       return;
                                                   }
                                               }
                                               state = Capture_state::idle;
                                           },
                                           true});
        },
        true});
}

} // namespace oz::dm::dem
