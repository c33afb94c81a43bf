#include "oz/com/bridge/someip/manifest/manifest.h"

#include <cstdint>

namespace oz::com::bridge::someip::manifest {

namespace {

// SOME/IP-SD wildcards and limits.
constexpr std::uint8_t any_major_version = 0xFF;
constexpr std::uint32_t any_minor_version = 0xFFFFFFFF;
constexpr std::uint16_t any_instance = 0xFFFF;
constexpr std::uint32_t max_time_to_live = 0xFFFFFF;
constexpr std::uint16_t sd_port = 30490;

template <typename T, typename U>
void set_if_unset(nx::com::optional<T>& field, const U& value)
{
    if (!field.has_value()) {
        field = static_cast<T>(value);
    }
}

} // namespace

void Sd_timing::apply_defaults()
{
    set_if_unset(initial_delay_min, 0U);
    set_if_unset(initial_delay_max, *initial_delay_min);
    set_if_unset(repetitions_base_delay, 0U);
    set_if_unset(repetitions_max, 0U);
    set_if_unset(request_response_delay_min, 0U);
    set_if_unset(request_response_delay_max, *request_response_delay_min);
    set_if_unset(time_to_live, max_time_to_live);
}

void Service_instance::apply_defaults(const nx::com::optional<std::string>& sd_unicast_ip_address)
{
    if (!ip_address.has_value() && sd_unicast_ip_address.has_value()) {
        ip_address = sd_unicast_ip_address;
    }
    set_if_unset(someip_interface_major_version, any_major_version);
    set_if_unset(someip_interface_minor_version, any_minor_version);
    set_if_unset(someip_instance_id, any_instance);
}

void Manifest::apply_defaults()
{
    for (auto& instance : provided_service_instances) {
        instance.Service_instance::apply_defaults(sd_unicast_ip_address);
        instance.sd_provided_service_timing.apply_defaults();
        set_if_unset(instance.sd_provided_service_timing.offer_cyclic_delay, 0U);
        for (auto& eventgroup : instance.provided_eventgroup) {
            set_if_unset(eventgroup.multicast_threshold, 0U);
        }
        for (auto& event : instance.provided_event) {
            set_if_unset(event.send_on_subscribe, false);
        }
    }
    for (auto& instance : required_service_instances) {
        instance.Service_instance::apply_defaults(sd_unicast_ip_address);
        instance.sd_required_service_timing.apply_defaults();
        for (auto& eventgroup : instance.required_eventgroup) {
            set_if_unset(eventgroup.time_to_live, max_time_to_live);
        }
    }
    set_if_unset(sd_multicast_port, sd_port);
    set_if_unset(sd_unicast_port, *sd_multicast_port);
}

} // namespace oz::com::bridge::someip::manifest
