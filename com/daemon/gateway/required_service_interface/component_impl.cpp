#include "component_impl.h"

#include <asio/ip/address.hpp>
#include <string>

#include "oz/com/completed_future.h"
#include "oz/com/connector/client_dispatcher_factory.h"
#include "oz/com/final_action.h"
#include "oz/com/identity.h"
#include "oz/com/exceptions.h"
#include "oz/com/service/iam/component.h"
#include "oz/com/service/logging/logger.h"
#include "provided_service/objects.h"

namespace oz::com::bridge::someip::gateway::required_service_interface {

namespace {

using oz::com::service::logging::Incident;
using oz::com::service::net::Endpoint;

constexpr Incident creating_failed{0x0801, "Creating service instance failed."};

constexpr char instance_prefix[] = "SOME/IP_IID_";

oz::com::Identity identity_of(const Endpoint& endpoint)
{
    oz::com::Identity identity;
    identity.kind = oz::com::Identity::Kind::tcp_ip;
    identity.tcp_ip.port = endpoint.port();
    if (endpoint.is_ipv4()) {
        identity.tcp_ip.ip_version = 4;
        const auto bytes = endpoint.address().to_v4().to_bytes();
        std::copy(bytes.begin(), bytes.end(), identity.tcp_ip.address.begin());
    } else {
        identity.tcp_ip.ip_version = 6;
        const auto bytes = endpoint.address().to_v6().to_bytes();
        std::copy(bytes.begin(), bytes.end(), identity.tcp_ip.address.begin());
    }
    return identity;
}

} // namespace

Component_impl::Component_impl(Configuration configuration,
                               std::shared_ptr<oz::com::connector::Client_dispatcher_factory> dispatchers,
                               std::shared_ptr<protocol::Client_factory> clients,
                               std::unique_ptr<sd::Required_service_interface> sd_interface,
                               std::shared_ptr<sd::Required_service_factory> sd_services,
                               std::shared_ptr<oz::com::service::chrono::Timer_factory> timers,
                               std::shared_ptr<oz::com::service::iam::Component> access_control,
                               std::shared_ptr<oz::com::service::logging::Logger> logger)
    : m_configuration(std::move(configuration)), m_dispatchers(std::move(dispatchers)), m_clients(std::move(clients)),
      m_sd_interface(std::move(sd_interface)), m_sd_services(std::move(sd_services)), m_timers(std::move(timers)),
      m_access_control(std::move(access_control)), m_logger(std::move(logger))
{}

void Component_impl::start() { m_entries.resize(m_configuration.max_instances); }

void Component_impl::start_find()
{
    if (m_started || !m_sd_interface) {
        return;
    }
    m_started = true;
    m_sd_interface->start_find();
}

void Component_impl::handle_offer(const sd::Offer_entry& offer)
{
    if (m_configuration.minor_version != 0xFFFFFFFF && m_configuration.minor_version != offer.minor_version()) {
        return;
    }
    if (m_configuration.someip_instance_id != 0xFFFF && m_configuration.someip_instance_id != offer.instance_id()) {
        return;
    }
    for (auto& entry : m_entries) {
        if (entry.instance_id != offer.instance_id()) {
            continue;
        }
        if (entry.busy) {
            entry.pending_offer = offer.store();
            return;
        }
        if (entry.service) {
            entry.service->handle_offer(offer);
            return;
        }
        break;
    }
    add_service(offer);
}

void Component_impl::add_service(const sd::Offer_entry& offer)
{
    // A stop offer of an instance nobody stands in for: there is nothing to
    // end, and a stand-in made for it would end the find and show local
    // proxies, for a moment, an instance that does not exist.
    if (offer.is_stop()) {
        return;
    }
    const auto protocol = m_configuration.local_endpoint.protocol();
    if (protocol == Endpoint::protocol_udp ? !offer.udp_endpoint().has_value()
                                           : protocol != Endpoint::protocol_tcp || !offer.tcp_endpoint().has_value()) {
        return;
    }
    check_permission(offer, [this, alive = std::weak_ptr<bool>(m_alive)](std::shared_ptr<sd::Offer_entry> stored) {
        if (!alive.expired()) {
            on_service_permitted(stored);
        }
    });
}

void Component_impl::check_permission(const sd::Offer_entry& offer,
                                      std::function<void(std::shared_ptr<sd::Offer_entry>)> done)
{
    auto stored = offer.store();
    if (!m_access_control) {
        done(std::move(stored));
        return;
    }
    const auto endpoint = m_configuration.local_endpoint.protocol() == Endpoint::protocol_udp
        ? stored->udp_endpoint().value()
        : stored->tcp_endpoint().value();
    m_access_control->check_policy(identity_of(endpoint), m_configuration.service_id,
                                   oz::com::service::iam::Operation::provide_service, 0,
                                   [stored, done = std::move(done)](oz::com::service::iam::Policy_decision decision) {
                                       if (decision == oz::com::service::iam::Policy_decision::allowed) {
                                           done(stored);
                                       }
                                   });
}

void Component_impl::on_service_permitted(const std::shared_ptr<sd::Offer_entry>& offer)
{
    // Offers of one instance that arrived while its decision was pending
    // must not make a second stand-in: the later ones go to the first.
    for (auto& entry : m_entries) {
        if (entry.instance_id == offer->instance_id() && (entry.service || entry.busy)) {
            if (entry.busy) {
                entry.pending_offer = offer;
            } else {
                entry.service->handle_offer(*offer);
            }
            return;
        }
    }
    const auto free = std::find_if(m_entries.begin(), m_entries.end(),
                                   [](const Service_entry& entry) { return !entry.service && !entry.busy; });
    if (free == m_entries.end()) {
        return;
    }
    const std::string instance_id = m_configuration.someip_instance_id == 0xFFFF
        ? instance_prefix + std::to_string(offer->instance_id())
        : m_configuration.instance_id;
    nx::com::optional<Endpoint> udp;
    if (offer->udp_endpoint().has_value()) {
        udp = provided_service::with_scope(offer->udp_endpoint().value(), m_configuration.scope_id);
    }
    const nx::com::optional<Endpoint> tcp = offer->tcp_endpoint();
    auto client = m_clients->create_client(m_configuration.someip_service_id, m_configuration.major_version,
                                           m_configuration.local_endpoint);
    const std::size_t index = static_cast<std::size_t>(free - m_entries.begin());
    auto sd_service = m_sd_services->create_required_service(
        {m_configuration.request_response_delay_max, m_configuration.request_response_delay_min},
        [this, index] { (void)remove_service(index); }, *offer);
    auto timer = m_timers->create_timer();
    free->service = std::make_unique<Service>(m_configuration, *m_dispatchers, std::move(client), std::move(sd_service),
                                              instance_id, udp, tcp, std::move(timer), m_timers, m_logger);
    free->instance_id = offer->instance_id();
    free->busy = false;
    free->pending_offer.reset();
    start_service(index, offer);
}

void Component_impl::start_service(std::size_t index, const std::shared_ptr<sd::Offer_entry>& offer)
{
    Service* service = m_entries[index].service.get();
    (void)service->start().then(
        [this, alive = std::weak_ptr<bool>(m_alive), index, service, offer](nx::com::Future<void>&& started) {
            if (alive.expired() || m_entries[index].service.get() != service) {
                return;
            }
            try {
                started.get();
            } catch (const oz::com::Invalid_argument_exception& error) {
                m_logger->log(creating_failed,
                              std::string(error.what()) + " " + m_configuration.service_id + " / " +
                                  service->instance_id());
                m_entries[index].service.reset();
                return;
            } catch (...) {
                // Anything else leaves the service as it is: it never connects.
                return;
            }
            service->connect();
            if (m_sd_interface) {
                m_sd_interface->service_found();
            }
            service->handle_offer(*offer);
        });
}

nx::com::Future<void> Component_impl::remove_service(std::size_t index)
{
    auto& entry = m_entries[index];
    entry.busy = true;
    std::shared_ptr<Service> removed(std::move(entry.service));
    return removed->stop().then([this, index, removed](nx::com::Future<void>&&) mutable {
        auto& done = m_entries[index];
        // The removed service goes before a re-offered one takes the place.
        removed.reset();
        auto pending = std::move(done.pending_offer);
        done.busy = false;
        // Released last: a stop waiting for this removal may let the
        // component go once it completes.
        const auto waiters = std::move(done.stop_waiters);
        if (pending && m_alive) {
            add_service(*pending);
        }
    });
}

nx::com::Future<void> Component_impl::stop()
{
    if (m_started) {
        m_started = false;
        m_sd_interface->stop_find();
        m_sd_interface.reset();
    }
    m_alive.reset();
    nx::com::Promise<void> promise;
    auto result = promise.get_future();
    auto finished = std::make_shared<oz::com::Final_action>(
        [promise = std::make_shared<nx::com::Promise<void>>(std::move(promise))] { promise->set_value(); });
    for (std::size_t index = 0; index < m_entries.size(); ++index) {
        if (m_entries[index].service) {
            (void)remove_service(index).then([finished](nx::com::Future<void>&&) {});
        } else if (m_entries[index].busy) {
            // A removal started before (the remote instance went down) still
            // touches this component when its stop completes.
            m_entries[index].stop_waiters.push_back(finished);
        }
    }
    finished.reset();
    return result;
}

void Component_impl::handle_subscribe_ack(const sd::Subscribe_ack_entry& ack)
{
    for (auto& entry : m_entries) {
        if (entry.service && entry.instance_id == ack.instance_id()) {
            entry.service->handle_subscribe_ack(ack);
            return;
        }
    }
}

std::unique_ptr<Component> create_component(Configuration configuration,
                                            std::shared_ptr<oz::com::connector::Client_dispatcher_factory> dispatchers,
                                            std::shared_ptr<protocol::Client_factory> clients,
                                            std::unique_ptr<sd::Required_service_interface> sd_interface,
                                            std::shared_ptr<sd::Required_service_factory> sd_services,
                                            std::shared_ptr<oz::com::service::chrono::Timer_factory> timers,
                                            std::shared_ptr<oz::com::service::iam::Component> access_control,
                                            std::shared_ptr<oz::com::service::logging::Logger> logger)
{
    return std::make_unique<Component_impl>(std::move(configuration), std::move(dispatchers), std::move(clients),
                                            std::move(sd_interface), std::move(sd_services), std::move(timers),
                                            std::move(access_control), std::move(logger));
}

} // namespace oz::com::bridge::someip::gateway::required_service_interface
