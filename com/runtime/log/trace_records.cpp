#include "oz/com/log/trace_records.h"

#include <exception>
#include <string>

#include <nlohmann/json.hpp>

namespace oz::com::log::record {

namespace {

using json = nlohmann::json;

// Keys carry their position as a number because JSON objects are written in
// key order; the service id's "string" key has no number by convention.
json service_id_json(const Service_id& id) { return json{{"1_id", "Service_id"}, {"string", id.to_string()}}; }

json instance_id_json(const Instance_id& id) { return json{{"1_id", "Instance_id"}, {"2_string", id.to_string()}}; }

json incident(const char* kind, const Service_id& service_id, const Instance_id& instance_id)
{
    return json{{"1_id", kind},
                {"2_service_id", service_id_json(service_id)},
                {"3_instance_id", instance_id_json(instance_id)}};
}

std::string serialization_type_text(std::uint32_t type)
{
    return type == 0xFFFFFFFFU ? std::string("invalid") : std::to_string(type);
}

// Wraps the record as the message's "1_incident" and writes it compactly,
// UTF-8 as it is. A record that cannot be built or written (an id that is not
// valid UTF-8) leaves the failure's text instead.
template <typename Build>
std::string render(Build&& build) noexcept
{
    try {
        try {
            json message;
            message["1_incident"] = build();
            return message.dump(-1, ' ', false, json::error_handler_t::strict);
        } catch (const std::exception& failure) {
            const char* text = failure.what();
            return text != nullptr ? std::string(text) : std::string();
        } catch (...) {
            return std::string();
        }
    } catch (...) {
        // Not even the failure text could be kept.
        return std::string();
    }
}

} // namespace

std::string render_incident(const Service_state_changed& record) noexcept
{
    return render([&] {
        auto body = incident("Service_state_changed", record.service_id, record.instance_id);
        body["4_serialization_type"] = serialization_type_text(record.serialization_type);
        return body;
    });
}

std::string render_incident(const Event_subscribe_tx& record) noexcept
{
    return render([&] {
        auto body = incident("Event_subscribe_tx", record.service_id, record.instance_id);
        body["4_event_id"] = record.event_id;
        return body;
    });
}

std::string render_incident(const Event_unsubscribe_tx& record) noexcept
{
    return render([&] {
        auto body = incident("Event_unsubscribe_tx", record.service_id, record.instance_id);
        body["4_event_id"] = record.event_id;
        return body;
    });
}

std::string render_incident(const Event_subscription_state_rx& record) noexcept
{
    return render([&] {
        auto body = incident("Event_subscription_state_rx", record.service_id, record.instance_id);
        body["4_event_id"] = record.event_id;
        body["5_event_state"] = nx::com::runtime::to_string(record.event_state);
        return body;
    });
}

std::string render_incident(const Method_call_request_rx& record) noexcept
{
    return render([&] {
        auto body = incident("Method_call_request_rx", record.service_id, record.instance_id);
        body["4_method_id"] = record.method_id;
        body["5_method_call_id"] = record.method_call_id;
        return body;
    });
}

std::string render_incident(const Method_call_request_err& record) noexcept
{
    return render([&] {
        auto body = incident("Method_call_request_err", record.service_id, record.instance_id);
        body["4_method_id"] = record.method_id;
        body["5_error_code"] = record.error_code;
        return body;
    });
}

std::string render_incident(const Method_call_request_invalid_id& record) noexcept
{
    return render([&] {
        auto body = incident("Method_call_request_invalid_id", record.service_id, record.instance_id);
        body["4_method_id"] = record.method_id;
        return body;
    });
}

} // namespace oz::com::log::record
