#pragma once

// Persistence of the events' administrative data, of their UDS status bytes
// and of the cycle states: read once at start-up, written once per
// retention.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "dem/memory_manager/persistency_access.h"

namespace oz::dm::dem {

class Event;
class Operation_cycle;

// One record per event under "event_admin_data" + id.
class Memory_manager_administrative_data {
public:
    void set_persistency(foundation::persistency::Persistency_interface* storage) { persistency = storage; }
    void add_event(Event* event) { events.push_back(event); }
    void init(Persistency_access_record& access);
    void write_back();
    void set_restored() { restored = true; }
    bool is_restored() const { return restored; }
    std::vector<std::string> own_keys() const;
    static std::string record_key(std::uint32_t event_id) { return "event_admin_data" + std::to_string(event_id); }

private:
    std::vector<Event*> events;
    foundation::persistency::Persistency_interface* persistency = nullptr;
    bool restored = false;
};

// All status bytes in one record "event_uds_status": u32 count, then per
// event u32 id and the status byte.
class Memory_manager_uds_status_byte {
public:
    static constexpr const char* key = "event_uds_status";
    void set_persistency(foundation::persistency::Persistency_interface* storage) { persistency = storage; }
    void add_event(Event* event) { events.push_back(event); }
    // Restored bytes are published as EventStatus.
    void init(Persistency_access_record& access);
    void write_back();
    void set_restored() { restored = true; }
    bool is_restored() const { return restored; }

private:
    std::vector<Event*> events;
    foundation::persistency::Persistency_interface* persistency = nullptr;
    bool restored = false;
};

// The states of the cycles with status storage in one record
// "nv_operation_cycle": u32 count, then per cycle u32 id and the state.
class Memory_manager_operation_cycle {
public:
    static constexpr const char* key = "nv_operation_cycle";
    void set_persistency(foundation::persistency::Persistency_interface* storage) { persistency = storage; }
    void add_operation_cycle(Operation_cycle* cycle);
    void init(Persistency_access_record& access);
    void write_back();
    void set_restored() { restored = true; }
    bool is_restored() const { return restored; }

private:
    std::unordered_map<std::uint32_t, Operation_cycle*> cycles;
    foundation::persistency::Persistency_interface* persistency = nullptr;
    bool restored = false;
};

} // namespace oz::dm::dem
