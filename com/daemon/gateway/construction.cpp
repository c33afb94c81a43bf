/*
 * Turns a manifest into a complete set of gateways without starting them. Two functions translate
 * a manifest instance into the configuration record of a provided service or a required interface,
 * sharing helpers for methods, endpoints and service discovery timing. The constructor combines
 * each record with its service discovery, transport and connector parts, creates the component and
 * files it under its key. Sorting comes last, because the lookups used later search by bisection.
 */
#include "construction.h"

#include "component_impl.h"
#include "oz/com/connector/component.h"
#include "oz/com/service/logging/logger.h"

namespace oz::com::bridge::someip::gateway {

namespace {

using oz::com::service::logging::Context;
using oz::com::service::net::Endpoint;

constexpr Context provided_service_context{0x32110000};
constexpr Context required_service_interface_context{0x32120000};

// Serves both provided and required instances, since the fields they share have the same names.
// The values read with value() get no default here, so the manifest must have been completed
// beforehand.
template <typename Config, typename Instance, typename Timing>
void fill_sd_config(Config& config, const Instance& instance, const Timing& timing)
{
    config.service_id = instance.someip_interface_id;
    config.major_version = instance.someip_interface_major_version.value();
    config.minor_version = instance.someip_interface_minor_version.value();
    config.instance_id = instance.someip_instance_id.value();
    config.ttl = timing.time_to_live.value();
    config.initial_delay_max = timing.initial_delay_max.value();
    config.initial_delay_min = timing.initial_delay_min.value();
    config.repetitions_base_delay = timing.repetitions_base_delay.value();
    config.repetitions_max = timing.repetitions_max.value();
    config.request_response_delay_max = timing.request_response_delay_max.value();
    config.request_response_delay_min = timing.request_response_delay_min.value();
}

// The manifest's own limit of calls waiting at once; a caller of a method
// without one waits behind as many as the id space holds.
template <typename Method>
Method_mapping method_mapping(const Method& method)
{
    return {method.someip_id, method.internal_id, method.pending_calls_max.value_or(no_limit), 0};
}

} // namespace

Endpoint instance_endpoint(const manifest::Service_instance& instance, bool with_hop_limit)
{
    const std::string& address = instance.ip_address.value();
    // UDP wins when both ports are set: with udp_port 30509 and tcp_port 30510 the endpoint is UDP
    // on 30509 and the TCP port is ignored. Without a UDP port, tcp_port must be set.
    if (instance.udp_port.has_value()) {
        Endpoint endpoint(Endpoint::protocol_udp, address, instance.udp_port.value(), instance.scope_id.value_or(0));
        if (with_hop_limit && instance.multicast_hop_limit.has_value()) {
            endpoint.set_multicast_hop_limit(instance.multicast_hop_limit.value());
        }
        return endpoint;
    }
    return Endpoint(Endpoint::protocol_tcp, address, instance.tcp_port.value(), 0);
}

provided_service::Configuration provided_configuration(const manifest::Provided_service_instance& instance)
{
    provided_service::Configuration configuration;
    configuration.service_id = instance.internal_service_id;
    configuration.instance_id = instance.internal_instance_id;
    for (const auto& method : instance.provided_method) {
        configuration.methods.push_back(method_mapping(method));
    }
    for (const auto& event : instance.provided_event) {
        configuration.events.push_back({event.someip_id, event.internal_id, event.send_on_subscribe.value()});
    }
    const bool udp = instance.udp_port.has_value();
    const std::uint64_t scope = instance.scope_id.value_or(0);
    nx::com::optional<Endpoint> multicast;
    // Multicast needs a UDP instance with both a group address and a port; if one is missing, the
    // endpoint stays empty. All eventgroups of the instance are given this same endpoint.
    if (udp && instance.multicast_ip_address.has_value() && instance.multicast_port.has_value()) {
        multicast = Endpoint(Endpoint::protocol_udp, instance.multicast_ip_address.value(),
                             instance.multicast_port.value(), scope);
    }
    std::vector<provided_service::Eventgroup_mapping> eventgroups;
    // The position in the manifest's list is stored with each eventgroup, as a 16-bit number, so
    // the group can still be identified by it once the table has been built.
    for (std::size_t position = 0; position < instance.provided_eventgroup.size(); ++position) {
        const auto& eventgroup = instance.provided_eventgroup[position];
        eventgroups.push_back({eventgroup.someip_id, static_cast<std::uint16_t>(position),
                               eventgroup.multicast_threshold.value(), no_limit, scope,
                               udp ? Endpoint::protocol_udp : Endpoint::protocol_tcp, multicast, eventgroup.events});
    }
    configuration.eventgroups = Eventgroup_table<provided_service::Eventgroup_mapping>(std::move(eventgroups));
    return configuration;
}

required_service_interface::Configuration required_configuration(const manifest::Required_service_instance& instance)
{
    required_service_interface::Configuration configuration;
    configuration.service_id = instance.internal_service_id;
    configuration.instance_id = instance.internal_instance_id;
    configuration.someip_service_id = instance.someip_interface_id;
    configuration.someip_instance_id = instance.someip_instance_id.value();
    configuration.major_version = instance.someip_interface_major_version.value();
    configuration.minor_version = instance.someip_interface_minor_version.value();
    // Without a configured maximum, the interface is limited to one instance.
    configuration.max_instances = instance.maximum_number_of_instances.value_or(1);
    const auto& timing = instance.sd_required_service_timing;
    configuration.request_response_delay_min = timing.request_response_delay_min.value();
    configuration.request_response_delay_max = timing.request_response_delay_max.value();
    // Must be set before the eventgroups are built, as they copy its protocol. If the address does
    // not parse, they therefore carry protocol 255 as well.
    configuration.local_endpoint = instance_endpoint(instance, false);
    configuration.scope_id = instance.scope_id.value_or(0);
    for (const auto& method : instance.required_method) {
        auto mapping = method_mapping(method);
        // Milliseconds; without it a call waits until answered or abandoned.
        mapping.timeout = method.timeout.value_or(0);
        configuration.methods.push_back(mapping);
    }
    // The events have to be in place, in manifest order, before the eventgroups are read: the loop
    // below addresses them by position.
    for (const auto& event : instance.required_event) {
        configuration.events.push_back({event.someip_id, event.internal_id, 0});
    }
    std::vector<required_service_interface::Eventgroup_mapping> eventgroups;
    for (std::size_t position = 0; position < instance.required_eventgroup.size(); ++position) {
        const auto& eventgroup = instance.required_eventgroup[position];
        eventgroups.push_back({eventgroup.someip_id, static_cast<std::uint16_t>(position),
                               configuration.local_endpoint.protocol(), configuration.scope_id,
                               eventgroup.time_to_live.value()});
        // The group lists positions in the event list, not SOME/IP event ids. If the second
        // eventgroup lists {0, 2} and there are three events, the first and third get
        // eventgroup_index 1. A position past the end is skipped, and an event listed by several
        // groups keeps the last one.
        for (const std::uint16_t event : eventgroup.events) {
            if (event < configuration.events.size()) {
                configuration.events[event].eventgroup_index = static_cast<std::uint16_t>(position);
            }
        }
    }
    configuration.eventgroups =
        Eventgroup_table<required_service_interface::Eventgroup_mapping>(std::move(eventgroups));
    return configuration;
}

// The logger, connector, transport and service discovery parameters are moved into members, so the
// body must use the members; those parameters are empty by then. The timers and access control are
// not kept here but handed on to the components.
Component_impl::Component_impl(std::shared_ptr<oz::com::connector::Component> connector,
                               std::shared_ptr<protocol::Component> transport,
                               std::shared_ptr<oz::com::service::chrono::Timer_factory> timers,
                               std::shared_ptr<sd::Component> sd,
                               std::shared_ptr<oz::com::service::iam::Component> access_control,
                               const manifest::Manifest& manifest,
                               std::shared_ptr<oz::com::service::logging::Logger> logger)
    : m_logger(std::move(logger)), m_connector(std::move(connector)), m_transport(std::move(transport)),
      m_sd(std::move(sd))
{
    m_provided_services.reserve(manifest.provided_service_instances.size());
    m_required_service_interfaces.reserve(manifest.required_service_instances.size());
    m_instance_names.reserve(manifest.required_service_instances.size());

    {
        // One factory serves all provided instances and is let go at the end of this block.
        const auto provided_factory = m_sd->get_provided_service_factory();
        for (const auto& instance : manifest.provided_service_instances) {
            auto finder = m_connector->get_service_finder();
            auto dispatchers = m_connector->get_service_dispatcher_factory();
            auto server = m_transport->create_server(instance.someip_interface_id,
                                                     instance.someip_interface_major_version.value(),
                                                     instance_endpoint(instance, true));
            sd::Provided_service_config sd_config;
            fill_sd_config(sd_config, instance, instance.sd_provided_service_timing);
            // Set apart from the shared fields because it belongs to the provided timing alone:
            // only an offering side repeats offers.
            sd_config.offer_cyclic_delay = instance.sd_provided_service_timing.offer_cyclic_delay.value();
            auto sd_service = provided_factory->create_provided_service(sd_config);
            auto component = provided_service::create_component(
                provided_configuration(instance), std::move(finder), std::move(dispatchers), std::move(server),
                std::move(sd_service), timers, m_logger->clone(provided_service_context));
            // The key's fields are given in the order service id, major version, instance id,
            // minor version. The minor version does not affect sorting, but on_find() filters by
            // it.
            m_provided_services.push_back(
                {{instance.someip_interface_id, instance.someip_interface_major_version.value(),
                  instance.someip_instance_id.value(), instance.someip_interface_minor_version.value()},
                 std::move(component)});
        }
    }
    // Entries can be moved freely while sorting, since each component stays at its own heap
    // address.
    std::sort(m_provided_services.begin(), m_provided_services.end(), Key_less{});

    for (const auto& instance : manifest.required_service_instances) {
        sd::Required_service_interface_config sd_config;
        fill_sd_config(sd_config, instance, instance.sd_required_service_timing);
        auto sd_interface =
            m_sd->get_required_service_interface_factory()->create_required_service_interface(sd_config);
        // The component gets the factories for clients and required services rather than finished
        // objects, because the instances it will talk to are not known at this point.
        auto component = required_service_interface::create_component(
            required_configuration(instance), m_connector->get_client_dispatcher_factory(),
            m_transport->get_client_factory(), std::move(sd_interface), m_sd->get_required_service_factory(), timers,
            access_control, m_logger->clone(required_service_interface_context));
        // The pointer has to be taken before the component is moved into the owning table below.
        // It stays valid afterwards, because moving a unique_ptr does not move the object it owns.
        m_instance_names.push_back({instance.internal_service_id, instance.internal_instance_id, component.get()});
        // The minor version is left at 0 because lookups of required interfaces ignore it; the
        // real one has already gone into both configurations.
        m_required_service_interfaces.push_back(
            {{instance.someip_interface_id, instance.someip_interface_major_version.value(),
              instance.someip_instance_id.value(), 0},
             std::move(component)});
    }
    std::sort(m_required_service_interfaces.begin(), m_required_service_interfaces.end(), Key_less{});
    // Name order differs from plain text order: for one service, the instances "", "b" and "*" end
    // up as "*", "b", "". Finding "*" relies on this, as its search runs from "*" to the empty
    // text and so spans the whole service.
    std::sort(m_instance_names.begin(), m_instance_names.end(), Name_less{});
}

} // namespace oz::com::bridge::someip::gateway
