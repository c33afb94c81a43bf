/*
 * Checks a manifest against the configuration rules and reports each breach through a handler.
 * Nothing is returned and a breach does not end the run, so one pass can give many messages; a
 * handler that throws does end it. Manifest::validate() checks the global fields, then walks the
 * provided and the required instances, passing along sets of keys and ports in which a repeated
 * entry shows up as a failed insert. Fields read with value() must be set beforehand, which is why
 * the fuzz target calls apply_defaults() first.
 */
#include "oz/com/bridge/someip/manifest/manifest.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_set>

namespace oz::com::bridge::someip::manifest {

namespace {

// Values that the checks below report. The major version and the interface id are tested for
// provided and required instances alike, the minor version and the instance id just for provided
// ones, so a required instance may leave those two open.
constexpr std::uint8_t any_major_version = 0xFF;
constexpr std::uint32_t any_minor_version = 0xFFFFFFFF;
constexpr std::uint16_t any_instance = 0xFFFF;
constexpr std::uint16_t non_someip_interface = 0xFFFE;

// The values, in list order, are exactly 0 .. n-1.
template <typename Record, typename Field>
bool densely_numbered(const std::vector<Record>& records, Field field)
{
    // The ids 0, 1, 2 pass; 1, 0 and 0, 2 and 0, 0 fail; an empty list passes. Field is a pointer
    // to member, so one declared in a base class also works for derived records.
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (records[i].*field != i) {
            return false;
        }
    }
    return true;
}

// Checks both directions: each id listed in an eventgroup must belong to an event, and each event
// must be in at least one eventgroup. An event may be in several.
template <typename Eventgroups, typename Events>
void check_event_mapping(const Eventgroups& eventgroups, const Events& events, const Message_handler& on_error)
{
    std::unordered_set<std::uint16_t> mapped;
    for (const auto& eventgroup : eventgroups) {
        if (eventgroup.events.empty()) {
            on_error("eventgroup.events is empty, at least one event.internal_id must be contained");
            continue;
        }
        for (const auto id : eventgroup.events) {
            // Comparing with the count is enough because event ids must run from 0 without gaps:
            // with three events, id 3 is the first one refused. The callers test that numbering
            // separately.
            if (id >= events.size()) {
                on_error("event.internal_id in eventgroup.events must be less than num of events");
            }
            mapped.insert(id);
        }
    }
    for (const auto& event : events) {
        if (!mapped.contains(event.internal_id)) {
            on_error("Event is not mapped to an eventgroup");
        }
    }
}

void check_port(Port_key_set& ports, const Service_instance& instance, const nx::com::optional<std::uint16_t>& port,
                const Message_handler& on_error)
{
    // Port 0 asks for an ephemeral port, which never collides.
    if (!port.has_value() || *port == 0) {
        return;
    }
    // The address is part of the key, so the same service and port on two addresses do not
    // collide, nor do different services on one port. A missing address counts as an empty one;
    // Service_instance::validate() reports it on its own.
    Port_key key{instance.someip_interface_id, instance.someip_interface_major_version.value(),
                 instance.ip_address.value_or(std::string{}), *port};
    // The first user of a key is accepted and each later one is reported. Two instances of
    // interface 4660, major version 1, on the same address and UDP port 30501 give one message.
    if (!ports.insert(std::move(key)).second) {
        on_error("Invalid SOME/IP service configuration: A service shall be unique for "
                 "someip_service_id/someip_interface_major_version/port. Multiple SOME/IP service instances "
                 "shall use different ports or use ephemeral port 0.");
    }
}

// All three values set means the manifest version must be 1.0, one or two set is an error, and
// none set is just a warning. The content of the generator version is not examined.
void validate_versions(const Manifest& manifest, const Message_handler& on_error, const Message_handler& on_warning)
{
    const bool has_generator = manifest.generator_version.has_value();
    const bool has_major = manifest.manifest_version_major.has_value();
    const bool has_minor = manifest.manifest_version_minor.has_value();
    if (has_generator && has_major && has_minor) {
        if (*manifest.manifest_version_major != 1 || *manifest.manifest_version_minor != 0) {
            on_error("Manifest versions incompatible");
        }
    } else if (has_generator || has_major || has_minor) {
        on_error("Incomplete version information. Manifest shall configure complete version information i.e "
                 "Generator version, Manifest major version and Manifest minor version");
    } else {
        on_warning("Manifest shall configure Generator version, Manifest major version and Manifest minor version");
    }
}

void validate_provided(const Provided_service_instance& instance, Instance_key_set& keys, Port_key_set& udp_ports,
                       Port_key_set& tcp_ports, const Message_handler& on_error)
{
    instance.validate(keys, udp_ports, tcp_ports, on_error);
    if (instance.someip_interface_minor_version.value() == any_minor_version) {
        on_error("Provided_service shall configure a someip_interface_minor_version");
    }
    if (instance.someip_instance_id.value() == any_instance) {
        on_error("Provided_service shall configure a someip_instance_id");
    }
    // A multicast address needs a multicast port as well as a unicast UDP port, so an instance
    // with TCP alone is reported here.
    if (instance.multicast_ip_address.has_value()) {
        if (!instance.multicast_port.has_value()) {
            on_error("Provided_service shall configure multicast UDP port for multicast service");
        }
        if (!instance.udp_port.has_value()) {
            on_error("Provided_service shall configure unicast UDP port for multicast service");
        }
    }
    if (!densely_numbered(instance.provided_eventgroup, &Provided_eventgroup::handle_id)) {
        on_error("handle_ids in provided_eventgroup should be in ascending order, starting from 0 without gaps or "
                 "duplicates");
    }
    for (const auto& eventgroup : instance.provided_eventgroup) {
        // A threshold of 0 makes no demand on the multicast settings. Any other value does, and
        // the messages below are repeated for each such eventgroup.
        if (eventgroup.multicast_threshold.value() == 0) {
            continue;
        }
        if (!instance.multicast_ip_address.has_value()) {
            on_error("If multicast_threshold is set to another value than 0, multicast_ip_address of the according "
                     "service must be configured");
        }
        if (!instance.multicast_port.has_value()) {
            on_error("If multicast_threshold is set to another value than 0, multicast_port of the according "
                     "service must be configured");
        }
    }
    if (!densely_numbered(instance.provided_event, &Provided_event::internal_id)) {
        on_error("internal_id in provided_event should be in ascending order, starting from 0 without gaps or "
                 "duplicates");
    }
    if (!densely_numbered(instance.provided_method, &Method::internal_id)) {
        on_error("internal_id in provided_method should be in ascending order, starting from 0 without gaps or "
                 "duplicates");
    }
    instance.sd_provided_service_timing.validate(on_error);
    check_event_mapping(instance.provided_eventgroup, instance.provided_event, on_error);
}

void validate_required(const Required_service_instance& instance, Instance_key_set& keys, Port_key_set& udp_ports,
                       Port_key_set& tcp_ports, const Message_handler& on_error)
{
    // The numbering is checked before the common rules here, whereas validate_provided() runs the
    // common rules first. The order of the messages follows from this.
    if (!densely_numbered(instance.required_eventgroup, &Required_eventgroup::handle_id)) {
        on_error("handle_id in required_eventgroup should be in ascending order, starting from 0 without gaps or "
                 "duplicates");
    }
    if (!densely_numbered(instance.required_event, &Event::internal_id)) {
        on_error("internal_id in required_event should be in ascending order, starting from 0 without gaps or "
                 "duplicates");
    }
    if (!densely_numbered(instance.required_method, &Required_method::internal_id)) {
        on_error("internal_id in required_method should be in ascending order, starting from 0 without gaps or "
                 "duplicates");
    }
    instance.validate(keys, udp_ports, tcp_ports, on_error);
    instance.sd_required_service_timing.validate(on_error);
    check_event_mapping(instance.required_eventgroup, instance.required_event, on_error);
}

} // namespace

void Sd_timing::validate(const Message_handler& on_error) const
{
    // Equal bounds are accepted; the same holds for the request and response delays below.
    if (initial_delay_min.value() > initial_delay_max.value()) {
        on_error("initial_delay_min shall be less than or equal to initial_delay_max");
    }
    // With repetitions_max 0 the base delay does not matter and may be 0 too. With 11 and a base
    // delay of 0, both messages are given.
    if (repetitions_max.value() != 0) {
        if (repetitions_base_delay.value() == 0) {
            on_error("If repetitions_max is configured, also repetitions_base_delay must be configured");
        }
        if (repetitions_max.value() > 10) {
            on_error("repetitions_max shall be in the range 0..10");
        }
    }
    if (request_response_delay_min.value() > request_response_delay_max.value()) {
        on_error("request_response_delay_min shall be less than or equal to request_response_delay_max");
    }
}

// Holds the rules common to provided and required instances. Although const, it adds this instance
// to the three sets, so the caller must pass the same sets for a whole list, and validating an
// instance twice with them reports it as a duplicate.
void Service_instance::validate(Instance_key_set& keys, Port_key_set& udp_ports, Port_key_set& tcp_ports,
                                const Message_handler& on_error) const
{
    if (someip_interface_id == non_someip_interface) {
        on_error("A service shall configure a valid someip_interface_id (0xFFFE is reserved for non-SOME/IP "
                 "services)");
    } else if (someip_interface_major_version.value() == any_major_version) {
        // Looked at only when the interface id is not the reserved one, so 0xFFFE gives a single
        // message whatever the major version is.
        on_error("SOME/IP service shall configure someip_interface_major_version");
    }
    if (!ip_address.has_value() || ip_address->empty()) {
        on_error("A service shall configure an ip_address");
    }
    // The two are equal when both ports are set or neither is, and both situations are errors.
    // Port 0 counts as set.
    if (udp_port.has_value() == tcp_port.has_value()) {
        on_error("A service shall configure TCP XOR UDP port");
    }
    // An unset version stays an empty optional, which differs from an explicit version 0.
    std::optional<std::uint16_t> version;
    if (internal_service_version.has_value()) {
        version = *internal_service_version;
    }
    if (!keys.insert(Instance_key{internal_service_id, version, internal_instance_id}).second) {
        on_error("Invalid service configuration: It is not allowed to have the same "
                 "key-combination(internal_service_id/internal_service_version/internal_instance_id) twice.");
    }
    check_port(udp_ports, *this, udp_port, on_error);
    check_port(tcp_ports, *this, tcp_port, on_error);
}

void Manifest::validate(const Message_handler& on_error, const Message_handler& on_warning) const
{
    if (!sd_unicast_ip_address.has_value()) {
        on_error("Manifest shall configure an sd_unicast_ip_address");
    }
    validate_versions(*this, on_error, on_warning);

    Instance_key_set provided_keys;
    Port_key_set provided_udp;
    Port_key_set provided_tcp;
    for (const auto& instance : provided_service_instances) {
        validate_provided(instance, provided_keys, provided_udp, provided_tcp, on_error);
    }

    // Fresh sets keep the two lists apart, so a required instance may have the same key or port as
    // a provided one. UDP and TCP have separate sets for the same reason: one port number may
    // serve both.
    Instance_key_set required_keys;
    Port_key_set required_udp;
    Port_key_set required_tcp;
    for (const auto& instance : required_service_instances) {
        validate_required(instance, required_keys, required_udp, required_tcp, on_error);
    }
}

} // namespace oz::com::bridge::someip::manifest
