#include "oz/com/bridge/someip/manifest/writer.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <utility>

namespace oz::com::bridge::someip::manifest {

namespace {

using json = nlohmann::json;

// Unset optionals are written as null first and removed once their object is
// complete, which keeps every writer a plain list of its fields.
template <typename T>
json optional_value(const nx::com::optional<T>& value)
{
    return value.has_value() ? json(*value) : json(nullptr);
}

template <typename Record, typename Writer>
json array_of(const std::vector<Record>& records, Writer&& write)
{
    json array = json::array();
    for (const auto& record : records) {
        json element;
        write(element, record);
        array.push_back(std::move(element));
    }
    return array;
}

void write_provided_event(json& out, const Provided_event& event)
{
    to_json(out, static_cast<const Event&>(event));
    out["udp_delay_max"] = optional_value(event.udp_delay_max);
    out["send_on_subscribe"] = optional_value(event.send_on_subscribe);
    remove_null_values(out);
}

void write_provided_eventgroup(json& out, const Provided_eventgroup& eventgroup)
{
    to_json(out, static_cast<const Eventgroup&>(eventgroup));
    out["multicast_threshold"] = optional_value(eventgroup.multicast_threshold);
    remove_null_values(out);
}

void write_required_method(json& out, const Required_method& method)
{
    to_json(out, static_cast<const Method&>(method));
    out["timeout"] = optional_value(method.timeout);
    remove_null_values(out);
}

void write_required_eventgroup(json& out, const Required_eventgroup& eventgroup)
{
    to_json(out, static_cast<const Eventgroup&>(eventgroup));
    out["time_to_live"] = optional_value(eventgroup.time_to_live);
    remove_null_values(out);
}

json provided_timing(const Provided_sd_timing& timing)
{
    json out;
    to_json(out, static_cast<const Sd_timing&>(timing));
    out["offer_cyclic_delay"] = optional_value(timing.offer_cyclic_delay);
    remove_null_values(out);
    return out;
}

} // namespace

void remove_null_values(nlohmann::json& value)
{
    if (!value.is_object() && !value.is_array()) {
        return;
    }
    for (auto it = value.begin(); it != value.end();) {
        if (it->is_null()) {
            it = value.erase(it);
        } else {
            ++it;
        }
    }
}

void to_json(nlohmann::json& out, const Transport_protocol& protocol)
{
    switch (protocol) {
    case Transport_protocol::udp:
        out = "udp";
        return;
    case Transport_protocol::tcp:
        out = "tcp";
        return;
    }
    throw json::parse_error::create(0, std::size_t{0}, "Transport_protocol not found", nullptr);
}

void to_json(nlohmann::json& out, const Method& method)
{
    json protocol;
    to_json(protocol, method.transport_protocol);
    out = json::object();
    out["internal_id"] = method.internal_id;
    out["someip_id"] = method.someip_id;
    out["transport_protocol"] = std::move(protocol);
    out["pending_calls_max"] = optional_value(method.pending_calls_max);
    out["udp_delay_max"] = optional_value(method.udp_delay_max);
    remove_null_values(out);
}

void to_json(nlohmann::json& out, const Event& event)
{
    json protocols = array_of(event.transport_protocol,
                              [](json& element, Transport_protocol protocol) { to_json(element, protocol); });
    out = json::object();
    out["internal_id"] = event.internal_id;
    out["someip_id"] = event.someip_id;
    out["transport_protocol"] = std::move(protocols);
}

void to_json(nlohmann::json& out, const Eventgroup& eventgroup)
{
    out = json::object();
    out["handle_id"] = eventgroup.handle_id;
    out["someip_id"] = eventgroup.someip_id;
    out["events"] = eventgroup.events;
}

void to_json(nlohmann::json& out, const Sd_timing& timing)
{
    out = json::object();
    out["initial_delay_max"] = optional_value(timing.initial_delay_max);
    out["initial_delay_min"] = optional_value(timing.initial_delay_min);
    out["repetitions_base_delay"] = optional_value(timing.repetitions_base_delay);
    out["repetitions_max"] = optional_value(timing.repetitions_max);
    out["request_response_delay_max"] = optional_value(timing.request_response_delay_max);
    out["request_response_delay_min"] = optional_value(timing.request_response_delay_min);
    out["time_to_live"] = optional_value(timing.time_to_live);
    remove_null_values(out);
}

void to_json(nlohmann::json& out, const Service_instance& instance)
{
    out = json::object();
    out["internal_service_id"] = instance.internal_service_id;
    out["internal_service_version"] = optional_value(instance.internal_service_version);
    out["internal_instance_id"] = instance.internal_instance_id;
    out["someip_interface_id"] = instance.someip_interface_id;
    out["someip_interface_major_version"] = optional_value(instance.someip_interface_major_version);
    out["someip_interface_minor_version"] = optional_value(instance.someip_interface_minor_version);
    out["someip_instance_id"] = optional_value(instance.someip_instance_id);
    out["ip_address"] = optional_value(instance.ip_address);
    out["udp_port"] = optional_value(instance.udp_port);
    out["tcp_port"] = optional_value(instance.tcp_port);
    out["scope_id"] = optional_value(instance.scope_id);
    out["multicast_hop_limit"] = optional_value(instance.multicast_hop_limit);
    remove_null_values(out);
}

void to_json(nlohmann::json& out, const Provided_service_instance& instance)
{
    to_json(out, static_cast<const Service_instance&>(instance));
    out["provided_method"] =
        array_of(instance.provided_method, [](json& element, const Method& method) { to_json(element, method); });
    out["provided_event"] = array_of(instance.provided_event, write_provided_event);
    out["provided_eventgroup"] = array_of(instance.provided_eventgroup, write_provided_eventgroup);
    out["sd_provided_service_timing"] = provided_timing(instance.sd_provided_service_timing);
    out["multicast_ip_address"] = optional_value(instance.multicast_ip_address);
    out["multicast_port"] = optional_value(instance.multicast_port);
    remove_null_values(out);
}

void to_json(nlohmann::json& out, const Required_service_instance& instance)
{
    to_json(out, static_cast<const Service_instance&>(instance));
    out["required_method"] = array_of(instance.required_method, write_required_method);
    out["required_event"] =
        array_of(instance.required_event, [](json& element, const Event& event) { to_json(element, event); });
    out["required_eventgroup"] = array_of(instance.required_eventgroup, write_required_eventgroup);
    json timing;
    to_json(timing, instance.sd_required_service_timing);
    out["sd_required_service_timing"] = std::move(timing);
    out["maximum_number_of_instances"] = optional_value(instance.maximum_number_of_instances);
    remove_null_values(out);
}

void to_json(nlohmann::json& out, const Manifest& manifest)
{
    json provided =
        array_of(manifest.provided_service_instances,
                 [](json& element, const Provided_service_instance& instance) { to_json(element, instance); });
    json required =
        array_of(manifest.required_service_instances,
                 [](json& element, const Required_service_instance& instance) { to_json(element, instance); });
    out = json::object();
    out["provided_service_instances"] = std::move(provided);
    out["required_service_instances"] = std::move(required);
    out["sd_multicast_port"] = optional_value(manifest.sd_multicast_port);
    out["sd_unicast_port"] = optional_value(manifest.sd_unicast_port);
    out["sd_multicast_ip_address"] = manifest.sd_multicast_ip_address;
    out["sd_unicast_ip_address"] = optional_value(manifest.sd_unicast_ip_address);
    out["sd_scope_id"] = optional_value(manifest.sd_scope_id);
    out["sd_multicast_hop_limit"] = optional_value(manifest.sd_multicast_hop_limit);
    out["sd_disable_multicast_loopback"] = optional_value(manifest.sd_disable_multicast_loopback);
    out["generator_version"] = optional_value(manifest.generator_version);
    out["manifest_version_major"] = optional_value(manifest.manifest_version_major);
    out["manifest_version_minor"] = optional_value(manifest.manifest_version_minor);
    remove_null_values(out);
}

} // namespace oz::com::bridge::someip::manifest
