/*
 * Writes and restores the administrative data of an event, with one small handler per kind of
 * value. Constructing a handler registers it with its event, which later runs its handlers in that
 * order in both directions. Values are stored bare, without tags, so each deserialize has to read
 * exactly what its serialize wrote, under a configuration that agrees on aging and indicators.
 */
#include "dem/event_administrative_data_handlers/event_administrative_data_handlers.h"

#include <stdexcept>

#include "dem/event/event.h"
#include "oz/dm/foundation/logging.h"

namespace oz::dm::dem {

using foundation::serialize::Serialized_data;

// The event keeps a plain pointer to the handler, so the handler must live as long as the event
// may use it; the event's owned_handlers sees to that.
Event_administrative_data_handler::Event_administrative_data_handler(Event& owner) : event(owner)
{
    owner.add_administrative_data_handler(*this);
}

namespace {

class Aging_counter_handler_impl final : public Event_administrative_data_handler {
public:
    using Event_administrative_data_handler::Event_administrative_data_handler;
    void serialize(Serialized_data& out) override
    {
        // An event without aging writes nothing here. The same test in deserialize keeps this
        // handler from consuming the value of the next one.
        if (event.get_aging_counter().is_configured()) {
            out.serialize(event.get_aging_counter().get_value());
        }
    }
    void deserialize(Serialized_data& in) override
    {
        if (event.get_aging_counter().is_configured()) {
            std::uint8_t value = 0;
            in.deserialize(value);
            event.get_aging_counter().set_value(value);
        }
    }
};

// Stores a 32-bit count and one 8-bit value per connection, in configuration order: three
// indicators give the count 3 and three values. Without indicators nothing is written, not even a
// count of 0. The values carry no indicator id, so a changed order in the configuration would give
// them to other indicators.
class Connected_indicator_handler_impl final : public Event_administrative_data_handler {
public:
    using Event_administrative_data_handler::Event_administrative_data_handler;
    void serialize(Serialized_data& out) override
    {
        const auto& connections = event.get_config().connected_indicators;
        if (connections.empty()) {
            return;
        }
        out.serialize(static_cast<std::uint32_t>(connections.size()));
        for (const auto& connection : connections) {
            auto& state = event.get_indicator_state().entry(connection.id);
            // An indicator without a healing threshold stores its healed flag, 0 or 1, in place of
            // a counter; deserialize makes the same choice.
            out.serialize(state.has_no_healing_threshold() ? static_cast<std::uint8_t>(state.is_healed())
                                                           : state.get_healing_counter());
        }
    }
    void deserialize(Serialized_data& in) override
    {
        const auto& connections = event.get_config().connected_indicators;
        if (connections.empty()) {
            return;
        }
        std::uint32_t count = 0;
        in.deserialize(count);
        // With another count, the values that follow would be read at the wrong places, so
        // restoring stops here.
        if (count != connections.size()) {
            const std::string message = "nr stored indicators does not correspond to the nr of configured indicators";
            OZ_DM_LOG_ERROR(message);
            throw std::invalid_argument(message);
        }
        for (const auto& connection : connections) {
            auto& state = event.get_indicator_state().entry(connection.id);
            std::uint8_t value = 0;
            in.deserialize(value);
            if (state.has_no_healing_threshold()) {
                state.restore(0, value != 0);
            } else {
                state.restore(value, false);
            }
        }
    }
};

class Event_id_handler_impl final : public Event_administrative_data_handler {
public:
    using Event_administrative_data_handler::Event_administrative_data_handler;
    void serialize(Serialized_data& out) override
    {
        // The mask loses nothing, as the Event constructor refuses ids above 0xFFFF.
        out.serialize(static_cast<std::uint16_t>(event.get_id() & 0xFFFF));
    }
    void deserialize(Serialized_data& in) override
    {
        std::uint16_t id = 0;
        in.deserialize(id);
        // The id is compared, not restored: it only proves that the data belong to this event.
        if (id != event.get_id()) {
            const std::string message =
                "Event-id from persistency stored does not correspond to the one read from json config";
            OZ_DM_LOG_ERROR(message);
            throw std::invalid_argument(message);
        }
    }
};

class Failure_cycle_counter_handler_impl final : public Event_administrative_data_handler {
public:
    using Event_administrative_data_handler::Event_administrative_data_handler;
    void serialize(Serialized_data& out) override { out.serialize(event.get_failure_cycle_counter()); }
    void deserialize(Serialized_data& in) override
    {
        std::uint8_t value = 0;
        in.deserialize(value);
        // Taken as stored, without a check against the configured threshold. A larger value still
        // counts as reached, since failed_processing compares with >=.
        event.set_failure_cycle_counter(value);
    }
};

// The getter gives 0 and the setter drops the value, so this only holds a place in the layout;
// removing it would shift the occurrence counter in data already stored.
class Fdc_handler_impl final : public Event_administrative_data_handler {
public:
    using Event_administrative_data_handler::Event_administrative_data_handler;
    void serialize(Serialized_data& out) override { out.serialize(event.get_fault_detection_counter()); }
    void deserialize(Serialized_data& in) override
    {
        std::int8_t value = 0;
        in.deserialize(value);
        event.set_fault_detection_counter(value);
    }
};

class Occurrence_counter_handler_impl final : public Event_administrative_data_handler {
public:
    using Event_administrative_data_handler::Event_administrative_data_handler;
    void serialize(Serialized_data& out) override { out.serialize(event.get_occurrence_counter()); }
    void deserialize(Serialized_data& in) override
    {
        std::uint8_t value = 0;
        in.deserialize(value);
        event.set_occurrence_counter(value);
    }
};

template <typename Handler>
void add(Event& event, std::vector<std::unique_ptr<Event_administrative_data_handler>>& owned)
{
    owned.push_back(std::make_unique<Handler>(event));
}

} // namespace

void create_administrative_data_handlers(Event& event,
                                         std::vector<std::unique_ptr<Event_administrative_data_handler>>& owned)
{
    // The order of these calls is the stored layout. After a change, data written before would be
    // misread: the id handler, for example, could compare a counter with the id.
    add<Aging_counter_handler_impl>(event, owned);
    add<Connected_indicator_handler_impl>(event, owned);
    add<Event_id_handler_impl>(event, owned);
    add<Failure_cycle_counter_handler_impl>(event, owned);
    add<Fdc_handler_impl>(event, owned);
    add<Occurrence_counter_handler_impl>(event, owned);
}

} // namespace oz::dm::dem
