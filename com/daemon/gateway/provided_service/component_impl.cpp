#include "component_impl.h"

#include <string>

#include "oz/com/completed_future.h"
#include "oz/com/connector/service_dispatcher_factory.h"
#include "oz/com/connector/service_finder.h"
#include "oz/com/service/logging/logger.h"

namespace oz::com::bridge::someip::gateway::provided_service {

namespace {

using oz::com::service::logging::Incident;
using oz::com::service::net::Endpoint;
using Service_state = nx::com::runtime::Client::Service_state;

constexpr Incident invalid_message_type{0x0002, "Invalid message type."};
constexpr Incident invalid_message_id{0x0102, "Invalid message id."};
constexpr Incident invalid_eventgroup_id{0x0202, "Invalid eventgroup id."};
constexpr Incident foreign_subscriber{0x0302, "Subscriber endpoint is not the sender's address."};

} // namespace

Component_impl::Component_impl(Configuration configuration, std::shared_ptr<oz::com::connector::Service_finder> finder,
                               std::shared_ptr<oz::com::connector::Service_dispatcher_factory> factory,
                               std::unique_ptr<protocol::Server> server,
                               std::unique_ptr<sd::Provided_service> sd_service,
                               std::shared_ptr<oz::com::service::chrono::Timer_factory> timers,
                               std::shared_ptr<oz::com::service::logging::Logger> logger)
    : m_logger(std::move(logger)), m_configuration(std::move(configuration)), m_finder(std::move(finder)),
      m_factory(std::move(factory)), m_server(std::move(server)), m_sd_service(std::move(sd_service)),
      m_listen_retry(timers->create_timer())
{
    // Objects refer to each other by address: the sequences never grow
    // beyond this.
    m_methods.reserve(m_configuration.methods.size());
    m_events.reserve(m_configuration.events.size());
    m_eventgroups.reserve(m_configuration.eventgroups.size());
}

Component_impl::~Component_impl()
{
    *m_alive = false;
    m_listen_retry.reset();
    m_find.reset();
    // SD's subscriptions refer to the eventgroups: they go first.
    m_sd_service.reset();
    m_eventgroups.clear();
    m_events.clear();
    m_methods.clear();
}

void Component_impl::start()
{
    std::weak_ptr<bool> alive = m_alive;
    m_find = m_finder->start_find_service(
        [this, alive](std::vector<nx::com::runtime::Service_handle> handles) {
            if (alive.expired()) {
                return true;
            }
            if (!handles.empty() && !m_dispatcher && m_state != State::stopped) {
                service_found(std::move(handles.front()));
            }
            return true;
        },
        m_configuration.service_id, m_configuration.instance_id);
}

nx::com::Future<void> Component_impl::stop()
{
    m_find.reset();
    service_unavailable();
    m_sd_service.reset();
    m_server.reset();
    m_state = State::stopped;
    if (m_dispatcher) {
        return m_dispatcher->stop();
    }
    return oz::com::completed_future();
}

void Component_impl::find_indication(const sd::Find_entry& entry)
{
    if (m_state == State::offered && m_listening) {
        m_sd_service->find_indication(entry);
    }
}

void Component_impl::subscribe_indication(const sd::Subscribe_entry& entry)
{
    if (m_state == State::offered && m_listening) {
        // SD asks the subscription factory from inside this call; the factory
        // checks the subscriber's endpoint against this sender.
        m_subscriber = entry.remote().get();
        m_sd_service->subscribe_indication(entry);
        m_subscriber = nullptr;
    }
}

void Component_impl::service_state_changed(Service_state state, std::uint32_t value)
{
    if (m_state == State::stopped) {
        return;
    }
    switch (state) {
    case Service_state::connected:
        m_serialization_type = value;
        break;
    case Service_state::offered:
        service_available();
        break;
    case Service_state::disconnected:
    case Service_state::not_offered:
        service_unavailable();
        break;
    }
}

void Component_impl::event_state_changed(std::uint16_t, nx::com::runtime::Event_state) {}

void Component_impl::event_updated(std::uint16_t event_id, nx::com::runtime::Serialized_payload payload, bool requested)
{
    if (m_state != State::offered || event_id >= m_events.size()) {
        return;
    }
    m_events[event_id].notify(std::move(payload), requested);
}

void Component_impl::service_found(nx::com::runtime::Service_handle handle)
{
    // From now on the dispatcher reports the instance's state.
    m_find.reset();
    const oz::com::connector::Service_interface_description description(
        (static_cast<std::uint32_t>(handle_count(m_configuration.methods)) << 16) |
        handle_count(m_configuration.events));
    m_dispatcher = m_factory->create_gateway_service_dispatcher(*this, std::move(handle), {0}, description);
    m_dispatcher->set_identity(m_server->identity());
    std::weak_ptr<bool> alive = m_alive;
    (void)m_dispatcher->start().then([this, alive](nx::com::Future<void>&&) {
        if (!alive.expired() && m_state != State::stopped &&
            m_serialization_type == nx::com::runtime::serialization_type_default) {
            service_available();
        }
    });
}

void Component_impl::service_available()
{
    if (m_state != State::unavailable) {
        return;
    }
    m_offer_token = std::make_shared<int>(0);
    m_methods.clear();
    for (const auto& record : m_configuration.methods) {
        m_methods.emplace_back(record, *m_dispatcher, *m_server, m_offer_token);
    }
    m_eventgroups.clear();
    m_events.clear();
    for (const auto& record : m_configuration.events) {
        m_events.emplace_back(record, *m_dispatcher, *m_server);
    }
    for (const auto& record : m_configuration.eventgroups) {
        std::vector<Event*> events;
        events.reserve(record.events.size());
        for (const std::uint16_t id : record.events) {
            if (id < m_events.size()) {
                events.push_back(&m_events[id]);
            }
        }
        m_eventgroups.emplace_back(record, *m_server, std::move(events));
    }
    m_state = State::offered;
    m_listen_delay = protocol::listen_retry_first;
    listen();
}

void Component_impl::listen()
{
    const bool listens =
        m_server->start_impl([this](protocol::Message_rx&& message, std::shared_ptr<protocol::Remote_client> sender) {
            handle_request(std::move(message), sender);
        });
    if (!listens) {
        // An offer now would send remote clients to a port nobody answers
        // on; the port may be free, or the address there, a little later.
        m_listen_retry->start(m_listen_delay, [this] { listen(); });
        m_listen_delay = protocol::next_listen_retry(m_listen_delay);
        return;
    }
    m_listening = true;
    m_sd_service->start_offer(
        [this](std::uint16_t eventgroup, const nx::com::optional<Endpoint>& udp,
               const nx::com::optional<Endpoint>& tcp) { return create_subscription(eventgroup, udp, tcp); },
        m_server->local_endpoint());
}

void Component_impl::service_unavailable()
{
    if (m_state != State::offered) {
        return;
    }
    m_state = State::unavailable;
    m_listen_retry->stop();
    m_listening = false;
    // Ends every remote subscription while the eventgroups still exist.
    m_sd_service->stop_offer();
    m_server->stop();
    m_offer_token.reset();
    m_eventgroups.clear();
    m_events.clear();
    m_methods.clear();
}

void Component_impl::handle_request(protocol::Message_rx&& message,
                                    const std::shared_ptr<protocol::Remote_client>& sender)
{
    if (message.header.message_type() > protocol::message_type::request_no_return) {
        m_logger->log(invalid_message_type);
        return;
    }
    const auto method_id = message.header.method_id();
    const auto& record = find_id_mapping(m_configuration.methods, method_id);
    const auto internal = internal_id_of(record);
    if (!internal || *internal >= m_methods.size()) {
        m_logger->log(invalid_message_id, std::to_string(method_id));
        return;
    }
    m_methods[*internal].call(std::move(message), sender);
}

std::unique_ptr<sd::Provided_service::Eventgroup_subscription>
Component_impl::create_subscription(std::uint16_t eventgroup_id, const nx::com::optional<Endpoint>& udp,
                                    const nx::com::optional<Endpoint>& tcp)
{
    const auto& record = m_configuration.eventgroups.find(eventgroup_id);
    const auto internal = internal_id_of(record);
    if (!internal || *internal >= m_eventgroups.size()) {
        m_logger->log(invalid_eventgroup_id, std::to_string(eventgroup_id));
        return nullptr;
    }
    // Events go where the subscribe says: a node may only name itself, or
    // anyone could direct a service's notifications at a third host.
    if (m_subscriber != nullptr) {
        for (const auto* endpoint : {&udp, &tcp}) {
            if (endpoint->has_value() && !same_host(endpoint->value(), m_subscriber->endpoint())) {
                m_logger->log(foreign_subscriber, endpoint->value().to_string());
                return nullptr;
            }
        }
    }
    return m_eventgroups[*internal].subscribe(udp, tcp);
}

std::unique_ptr<Component> create_component(Configuration configuration,
                                            std::shared_ptr<oz::com::connector::Service_finder> finder,
                                            std::shared_ptr<oz::com::connector::Service_dispatcher_factory> factory,
                                            std::unique_ptr<protocol::Server> server,
                                            std::unique_ptr<sd::Provided_service> sd_service,
                                            std::shared_ptr<oz::com::service::chrono::Timer_factory> timers,
                                            std::shared_ptr<oz::com::service::logging::Logger> logger)
{
    return std::make_unique<Component_impl>(std::move(configuration), std::move(finder), std::move(factory),
                                            std::move(server), std::move(sd_service), std::move(timers),
                                            std::move(logger));
}

} // namespace oz::com::bridge::someip::gateway::provided_service
