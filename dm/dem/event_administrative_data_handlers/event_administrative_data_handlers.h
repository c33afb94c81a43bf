#pragma once

// The administrative data record of an event: six handlers, each writing and
// reading one item, run in this order so that one event's data form one
// record: aging counter (when aging is configured), connected indicators
// (when there are any: u32 count, one byte each), event id (u16), failure
// cycle counter, fault detection counter, occurrence counter.

#include <memory>
#include <vector>

#include "oz/dm/foundation/serialize/serialized_data.h"

namespace oz::dm::dem {

class Event;

class Event_administrative_data_handler {
public:
    explicit Event_administrative_data_handler(Event& event);
    virtual void deserialize(foundation::serialize::Serialized_data& in) = 0;
    virtual void serialize(foundation::serialize::Serialized_data& out) = 0;
    virtual ~Event_administrative_data_handler() = default;

protected:
    Event& event;
};

// Creates the six handlers in record order; each registers with the event.
void create_administrative_data_handlers(Event& event,
                                         std::vector<std::unique_ptr<Event_administrative_data_handler>>& owned);

} // namespace oz::dm::dem
