/*
 * Keeps one offer machine for each provided instance of the manifest and one find machine for each
 * required instance. Service discovery reports incoming entries through the registry callbacks,
 * which compare ids and versions and pass each entry to the machines that match. An offer from a
 * new remote instance creates a machine for it, requests the manifest's eventgroups from it and
 * logs its coming and going. The machines are built in the constructor and started in a separate
 * step, and stopping ends them before service discovery and the transport beneath them.
 */
#include "discovery.h"

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "oz/com/bridge/someip/protocol/transport.h"
#include "oz/com/bridge/someip/sd/component.h"
#include "oz/com/payload_buffer_manager.h"
#include "oz/com/service/logging/logger.h"
#include "oz/com/service/net/endpoint.h"

namespace oz::com::svcbrokerd {

namespace {

namespace manifest = oz::com::bridge::someip::manifest;
namespace protocol = oz::com::bridge::someip::protocol;
namespace sd = oz::com::bridge::someip::sd;
using oz::com::service::logging::Context;
using oz::com::service::logging::Incident;
using oz::com::service::net::Endpoint;

constexpr Incident instance_found{0x0303, "SOME/IP service instance found"};
constexpr Incident instance_gone{0x0403, "SOME/IP service instance gone"};
constexpr Incident eventgroup_subscribed{0x0503, "SOME/IP eventgroup subscribed"};
constexpr Incident eventgroup_unsubscribed{0x0603, "SOME/IP eventgroup unsubscribed"};

constexpr Context transport_context{0x32300000};
constexpr Context sd_context{0x32400000};

// Remote instances kept per required instance when the manifest sets no
// maximum: each costs timers and subscriptions, and any node on the network
// can offer.
constexpr std::uint16_t default_instance_limit = 64;

// These values match anything. They occur on either side of a comparison: in a find entry from a
// remote node, or in a required instance whose manifest leaves the field out.
constexpr std::uint16_t any_instance = 0xFFFF;
constexpr std::uint8_t any_major = 0xFF;
constexpr std::uint32_t any_minor = 0xFFFFFFFF;

// The instance's own endpoint: its UDP port, else its TCP port.
Endpoint instance_endpoint(const manifest::Service_instance& instance, std::uint8_t protocol)
{
    const auto& port = protocol == Endpoint::protocol_udp ? instance.udp_port : instance.tcp_port;
    // Without a port or an address the result is a default endpoint, which the caller recognises
    // by its protocol, protocol_none.
    if (!port.has_value() || !instance.ip_address.has_value()) {
        return {};
    }
    return Endpoint(protocol, instance.ip_address.value(), port.value(), instance.scope_id.value_or(0));
}

std::string describe(std::uint16_t service, std::uint16_t instance, std::uint8_t major, const Endpoint& node)
{
    // The longest text is 24 characters and a NUL, as in "0xffff:0xffff v255 from ", so it is
    // never cut. Service 0x1234, instance 1, major version 2 gives "0x1234:0x0001 v2 from ",
    // followed by the node's endpoint.
    char text[48];
    std::snprintf(text, sizeof text, "0x%04x:0x%04x v%u from ", service, instance, major);
    return text + node.to_string();
}

// An offer machine beside the ids and versions it was configured with, so that incoming entries
// can be compared without asking the machine.
struct Provided {
    std::uint16_t service_id;
    std::uint16_t instance_id;
    std::uint8_t major_version;
    std::uint32_t minor_version;
    std::unique_ptr<sd::Provided_service> machine;
};

// One remote instance that was found. Holding the node here keeps its object alive while its
// address serves as part of the map key, so a later node cannot take the same address and be
// mistaken for it.
struct Remote {
    std::shared_ptr<protocol::Remote_client> node;
    std::unique_ptr<sd::Required_service> service;
    // Declared after the service: they go first.
    std::vector<std::unique_ptr<sd::Required_service::Eventgroup_subscription>> subscriptions;
};

// A required instance of the manifest with its find machine and the remote instances found so far.
// The limit applies to each required instance separately.
struct Required {
    const manifest::Required_service_instance* instance;
    std::uint16_t service_id;
    std::uint16_t instance_id;
    std::uint8_t major_version;
    std::uint32_t minor_version;
    std::uint16_t limit;
    sd::Required_service_config config;
    std::unique_ptr<sd::Required_service_interface> finder;
    // Keyed by node and instance id, so the same instance id offered by two nodes gives two
    // entries. A map also keeps references to its elements valid while others are added or erased.
    std::map<std::pair<const protocol::Remote_client*, std::uint16_t>, Remote> remotes;
};

class Discovery_impl final : public Discovery, public sd::Registry {
public:
    Discovery_impl(const manifest::Manifest& manifest, std::shared_ptr<oz::com::service::chrono::Timer_factory> timers,
                   std::shared_ptr<oz::com::service::net::Socket_factory> sockets,
                   std::shared_ptr<oz::com::Task_executor> executor,
                   std::shared_ptr<oz::com::service::logging::Logger> logger)
        : m_manifest(manifest), m_logger(std::move(logger))
    {
        // The logger parameter was already moved into the member, so the clones here and below
        // must come from m_logger.
        m_transport =
            protocol::create_component(std::move(sockets), std::move(executor), m_logger->clone(transport_context));
        const auto [multicast, unicast] = sd_endpoints(m_manifest);
        // The function handed over for picking a number between two bounds answers with the lower
        // one: for 10 and 100 it gives 10. No random spread comes from it.
        m_sd = sd::create_component(
            m_transport, std::move(timers), std::make_shared<oz::com::Payload_buffer_manager>(),
            [](std::uint32_t minimum, std::uint32_t) { return minimum; }, multicast, unicast,
            m_logger->clone(sd_context));
        // Comes last because the machines are made by factories of m_sd.
        make_machines();
    }

    void start()
    {
        // Service discovery gets its callbacks before any machine begins to offer or find, and by
        // now both lists of machines are complete.
        m_sd->start(*this);
        for (auto& provided : m_provided) {
            // The endpoint is picked by the element's position in m_provided, since both vectors
            // are filled in the same order.
            provided.machine->start_offer(
                // No events to forward: every subscription is refused.
                [](std::uint16_t, const nx::com::optional<Endpoint>&, const nx::com::optional<Endpoint>&) {
                    return std::unique_ptr<sd::Provided_service::Eventgroup_subscription>{};
                },
                m_provided_endpoints[&provided - m_provided.data()]);
        }
        for (auto& required : m_required) {
            required.finder->start_find();
        }
    }

    // Goes from the top down: the machines end their offers, finds and subscriptions while service
    // discovery still runs, then service discovery stops, then the transport. The returned future
    // is the transport's.
    nx::com::Future<void> stop() override
    {
        for (auto& provided : m_provided) {
            provided.machine->stop_offer();
        }
        for (auto& required : m_required) {
            required.finder->stop_find();
            required.remotes.clear();
        }
        m_sd->stop();
        return m_transport->stop();
    }

    // The sender of a find may leave the instance or a version open, so the wildcards are looked
    // for in the entry. A find for service 0x1234 with instance 0xFFFF reaches every provided
    // instance of that service whose versions also fit.
    void on_find(const sd::Find_entry& entry) override
    {
        for (auto& provided : m_provided) {
            if (entry.service_id() == provided.service_id &&
                (entry.instance_id() == any_instance || entry.instance_id() == provided.instance_id) &&
                (entry.major_version() == any_major || entry.major_version() == provided.major_version) &&
                (entry.minor_version() == any_minor || entry.minor_version() == provided.minor_version)) {
                provided.machine->find_indication(entry);
            }
        }
    }

    // Here the wildcards are on our side: a required instance without an instance id in the
    // manifest accepts offers of all instance ids. One offer can match several required instances,
    // and each then keeps its own remote entry for it.
    void on_offer(const sd::Offer_entry& entry) override
    {
        for (auto& required : m_required) {
            if (entry.service_id() == required.service_id &&
                (required.instance_id == any_instance || required.instance_id == entry.instance_id()) &&
                (required.major_version == any_major || required.major_version == entry.major_version()) &&
                (required.minor_version == any_minor || required.minor_version == entry.minor_version())) {
                offer(required, entry);
            }
        }
    }

    // A subscription names one exact instance, so no wildcards are honoured. The minor version is
    // not compared because eventgroup entries of SOME/IP service discovery carry none.
    void on_subscribe(const sd::Subscribe_entry& entry) override
    {
        for (auto& provided : m_provided) {
            if (entry.service_id() == provided.service_id && entry.instance_id() == provided.instance_id &&
                entry.major_version() == provided.major_version) {
                provided.machine->subscribe_indication(entry);
            }
        }
    }

    void on_subscribe_ack(const sd::Subscribe_ack_entry& entry) override
    {
        for (auto& required : m_required) {
            if (entry.service_id() != required.service_id) {
                continue;
            }
            // An acknowledgement belongs to the node that sent it, hence the lookup by node and
            // instance id. One from a node that is not being tracked finds nothing and is dropped.
            const auto found = required.remotes.find({entry.remote().get(), entry.instance_id()});
            if (found != required.remotes.end()) {
                found->second.service->subscribe_ack_indication(entry);
                return;
            }
        }
    }

private:
    // What the offer and the find machines' settings share, from the
    // manifest's instance and its SD timing.
    template <typename Config, typename Instance, typename Timing>
    static void fill_shared(Config& config, const Instance& instance, const Timing& timing)
    {
        // Fields the manifest leaves out become wildcards, which the callbacks later treat as
        // matching everything.
        config.service_id = instance.someip_interface_id;
        config.major_version = instance.someip_interface_major_version.value_or(any_major);
        config.minor_version = instance.someip_interface_minor_version.value_or(any_minor);
        config.instance_id = instance.someip_instance_id.value_or(any_instance);
        // The largest value that the 24-bit TTL field of SOME/IP service discovery can hold.
        config.ttl = timing.time_to_live.value_or(0xFFFFFF);
        // Delays and repetitions missing from the manifest count as zero.
        config.initial_delay_max = timing.initial_delay_max.value_or(0);
        config.initial_delay_min = timing.initial_delay_min.value_or(0);
        config.repetitions_base_delay = timing.repetitions_base_delay.value_or(0);
        config.repetitions_max = timing.repetitions_max.value_or(0);
        config.request_response_delay_max = timing.request_response_delay_max.value_or(0);
        config.request_response_delay_min = timing.request_response_delay_min.value_or(0);
    }

    void make_machines()
    {
        const auto provided_factory = m_sd->get_provided_service_factory();
        for (const auto& instance : m_manifest.provided_service_instances) {
            const auto& timing = instance.sd_provided_service_timing;
            sd::Provided_service_config config;
            fill_shared(config, instance, timing);
            config.offer_cyclic_delay = timing.offer_cyclic_delay.value_or(0);
            m_provided.push_back({config.service_id, config.instance_id, config.major_version, config.minor_version,
                                  provided_factory->create_provided_service(config)});
            // Must be added in the same pass as the machine above, because the start step pairs
            // the two vectors by index. UDP wins when both ports are set; with neither, the
            // endpoint is a default one.
            m_provided_endpoints.push_back(instance.udp_port.has_value()
                                               ? instance_endpoint(instance, Endpoint::protocol_udp)
                                               : instance_endpoint(instance, Endpoint::protocol_tcp));
        }
        const auto finder_factory = m_sd->get_required_service_interface_factory();
        // The loop variable has to be a reference into m_manifest: its address is stored in the
        // new element and used whenever an offer arrives.
        for (const auto& instance : m_manifest.required_service_instances) {
            const auto& timing = instance.sd_required_service_timing;
            sd::Required_service_interface_config config;
            fill_shared(config, instance, timing);
            const std::uint16_t limit = instance.maximum_number_of_instances.value_or(default_instance_limit);
            // This vector must not change once discovery has started, because the callbacks of
            // remote machines hold references to its elements.
            m_required.push_back(
                {&instance,
                 config.service_id,
                 config.instance_id,
                 config.major_version,
                 config.minor_version,
                 limit,
                 sd::Required_service_config{config.request_response_delay_max, config.request_response_delay_min},
                 finder_factory->create_required_service_interface(config),
                 {}});
        }
    }

    // Handles an offer that matched this required instance. A known remote instance just gets the
    // entry; for an unknown one a machine is created, unless the entry is a stop offer or the
    // limit is reached.
    void offer(Required& required, const sd::Offer_entry& entry)
    {
        const std::pair<const protocol::Remote_client*, std::uint16_t> key{entry.remote().get(), entry.instance_id()};
        const auto found = required.remotes.find(key);
        if (found != required.remotes.end()) {
            // A stop offer or the node's reboot may erase the entry in here.
            found->second.service->offer_indication(entry);
            // Leaves at once, since the iterator may no longer be valid after the call.
            return;
        }
        // A stop offer for an unknown instance has nothing to end. With a limit of 2 and two
        // instances stored, a third is ignored until one of them is gone; its next offer after
        // that is accepted.
        if (entry.is_stop() || required.remotes.size() >= required.limit) {
            return;
        }
        // Composed now and copied into the callbacks, which run later, when this entry is no
        // longer at hand.
        const std::string text =
            describe(entry.service_id(), entry.instance_id(), entry.major_version(), entry.remote()->endpoint());
        Remote& remote = required.remotes[key];
        remote.node = entry.remote();
        // The callback captures the key by value and the required instance by reference; the
        // latter stays put because m_required no longer grows.
        remote.service = m_sd->get_required_service_factory()->create_required_service(
            required.config,
            [this, &required, key, text] {
                m_logger->log(instance_gone, text);
                // Releases the machine that is calling: it touches nothing
                // of itself after this callback.
                required.remotes.erase(key);
            },
            entry);
        m_logger->log(instance_found, text);
        // Our own endpoints on which events are to arrive. Either may be absent, and is then
        // passed as an empty optional below.
        const auto udp = instance_endpoint(*required.instance, Endpoint::protocol_udp);
        const auto tcp = instance_endpoint(*required.instance, Endpoint::protocol_tcp);
        for (const auto& eventgroup : required.instance->required_eventgroup) {
            const std::string group = text + " eventgroup " + std::to_string(eventgroup.someip_id);
            // The returned handle is stored with the remote instance, so the subscription lasts as
            // long as that entry does.
            remote.subscriptions.push_back(remote.service->request_eventgroup(
                {eventgroup.someip_id, eventgroup.time_to_live.value_or(0xFFFFFF)},
                [this, group](bool subscribed, const nx::com::optional<Endpoint>&) {
                    m_logger->log(subscribed ? eventgroup_subscribed : eventgroup_unsubscribed, group);
                },
                udp.protocol() == Endpoint::protocol_none ? nx::com::optional<Endpoint>{}
                                                          : nx::com::optional<Endpoint>{udp},
                tcp.protocol() == Endpoint::protocol_none ? nx::com::optional<Endpoint>{}
                                                          : nx::com::optional<Endpoint>{tcp}));
        }
        // Called once for each new remote instance; repeated offers take the early return above.
        required.finder->service_found();
        // Comes after the eventgroup requests, so the machine already knows them when it handles
        // this offer. It is also the last step because handling an entry may erase the remote
        // instance, and the reference must not be used after that.
        remote.service->offer_indication(entry);
    }

    // A copy, so the caller's manifest need not outlive discovery. It is declared before
    // m_required, whose elements point into it, and so is destroyed after them.
    const manifest::Manifest m_manifest;
    std::shared_ptr<oz::com::service::logging::Logger> m_logger;
    std::shared_ptr<protocol::Component> m_transport;
    std::shared_ptr<sd::Component> m_sd;
    std::vector<Provided> m_provided;
    std::vector<Endpoint> m_provided_endpoints;
    std::vector<Required> m_required;
};

} // namespace

// Expects a completed manifest: the unicast address and both ports are read without a fallback,
// while a missing scope id becomes 0.
std::pair<Endpoint, Endpoint> sd_endpoints(const manifest::Manifest& manifest)
{
    const std::uint64_t scope = manifest.sd_scope_id.value_or(0);
    Endpoint unicast(Endpoint::protocol_udp, manifest.sd_unicast_ip_address.value(), manifest.sd_unicast_port.value(),
                     scope);
    // The hop limit and the loopback choice are set only if the manifest gives them; otherwise the
    // endpoint keeps its own defaults.
    if (manifest.sd_multicast_hop_limit.has_value()) {
        unicast.set_multicast_hop_limit(manifest.sd_multicast_hop_limit.value());
    }
    if (manifest.sd_disable_multicast_loopback.has_value()) {
        // The manifest says whether to disable loopback and the endpoint whether to enable it,
        // hence the negation.
        unicast.set_multicast_loopback(!manifest.sd_disable_multicast_loopback.value());
    }
    Endpoint multicast(Endpoint::protocol_udp, manifest.sd_multicast_ip_address, manifest.sd_multicast_port.value(),
                       scope);
    return {multicast, unicast};
}

std::unique_ptr<Discovery> start_discovery(const manifest::Manifest& manifest,
                                           std::shared_ptr<oz::com::service::chrono::Timer_factory> timers,
                                           std::shared_ptr<oz::com::service::net::Socket_factory> sockets,
                                           std::shared_ptr<oz::com::Task_executor> executor,
                                           std::shared_ptr<oz::com::service::logging::Logger> logger)
{
    auto discovery = std::make_unique<Discovery_impl>(manifest, std::move(timers), std::move(sockets),
                                                      std::move(executor), std::move(logger));
    // A separate call after construction, so that service discovery receives a reference to a
    // fully built object.
    discovery->start();
    return discovery;
}

} // namespace oz::com::svcbrokerd
