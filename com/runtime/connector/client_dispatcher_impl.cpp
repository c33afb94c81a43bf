#include "client_dispatcher_impl.h"

#include <algorithm>
#include <utility>

#include "client_connection.h"
#include "oz/com/connector/service.h"
#include "oz/com/exceptions.h"
#include "oz/com/task_executor.h"
#include "service_connector_impl.h"

namespace oz::com::connector {

namespace {

constexpr std::uint32_t no_common_serialization_type = 0xFFFFFFFFu;

bool is_any_instance(const nx::com::runtime::Instance_id& instance_id)
{
    return instance_id.to_string() == nx::com::runtime::Instance_id::Any;
}

} // namespace

Client_dispatcher_impl::Client_dispatcher_impl(oz::com::service::logging::Logger& logger, Service_registry& registry,
                                               Service& service, nx::com::runtime::Service_id service_id,
                                               nx::com::runtime::Instance_id instance_id,
                                               std::vector<std::uint32_t> serialization_types,
                                               Service_interface_description description,
                                               std::shared_ptr<oz::com::Task_executor> executor)
    : m_logger(logger), m_service(service), m_executor(std::move(executor)),
      m_serialization_types(std::move(serialization_types)), m_interface_description(description),
      // The connector lives no longer than this dispatcher: the registry and
      // the consumers only get weak references to it.
      m_service_connector(std::make_shared<Service_connector_impl>(
          [this](Service_dispatcher_connection& consumer, const std::vector<std::uint32_t>& types) {
              return connect(consumer, types);
          })),
      m_service_id(std::move(service_id)), m_instance_id(std::move(instance_id)), m_registry(registry)
{
    m_clients.reserve(2);
    m_events.reserve(m_interface_description.event_id_bound);
}

Client_dispatcher_impl::~Client_dispatcher_impl() = default;

nx::com::Future<void> Client_dispatcher_impl::start() { return start_internal(Service_scope::system); }

nx::com::Future<void> Client_dispatcher_impl::start_local() { return start_internal(Service_scope::local); }

nx::com::Future<void> Client_dispatcher_impl::start_internal(Service_scope scope)
{
    auto promise = std::make_shared<nx::com::Promise<void>>();
    auto future = promise->get_future();
    m_executor->post([weak_self = weak_from_this(), scope, promise] {
        if (auto self = weak_self.lock()) {
            self->start_impl(scope, promise);
        }
    });
    return future;
}

void Client_dispatcher_impl::start_impl(Service_scope scope, const Promise_ptr& promise)
{
    if (is_any_instance(m_instance_id)) {
        promise->set_exception(
            std::make_exception_ptr(oz::com::Invalid_argument_exception("invalid instance identifier 'Any'")));
        return;
    }
    // Filled once register_service has returned, so that a refusal from the
    // daemon can tell its own registration from a later one.
    auto own_registration = std::make_shared<std::weak_ptr<Service_registry::Service_state_control>>();
    // The handler refers to this dispatcher only weakly: a late answer of the
    // daemon after the dispatcher has gone is harmless.
    auto registration = m_registry.register_service(
        m_service_id, m_instance_id, std::weak_ptr<Service_connector>(m_service_connector),
        [promise, own_registration, weak_self = weak_from_this()](Service_registry::Registration_result result) {
            if (result == Service_registry::Registration_result::ok) {
                promise->set_value();
                return;
            }
            // A refused instance is never offered.
            if (auto self = weak_self.lock();
                self && !own_registration->expired() && self->m_registration == own_registration->lock()) {
                self->unregister_from_registry();
            }
            promise->set_exception(
                std::make_exception_ptr(oz::com::Invalid_argument_exception("instance identifier already in use!")));
        },
        scope);
    *own_registration = registration;
    auto previous = std::exchange(m_registration, std::move(registration));
    previous.reset();
}

nx::com::Future<void> Client_dispatcher_impl::stop()
{
    auto promise = std::make_shared<nx::com::Promise<void>>();
    auto future = promise->get_future();
    m_executor->post([weak_self = weak_from_this(), promise] {
        if (auto self = weak_self.lock()) {
            self->stop_impl(promise);
        }
    });
    return future;
}

void Client_dispatcher_impl::stop_impl(const Promise_ptr& promise)
{
    unregister_from_registry();
    disconnect_clients();
    // Completes only after whatever the disconnections posted has run.
    m_executor->post([promise] { promise->set_value(); });
}

void Client_dispatcher_impl::unregister_from_registry()
{
    auto registration = std::move(m_registration);
    if (!registration) {
        return;
    }
    // Withdraw now: a pending answer of the daemon may still hold the record
    // for a while after this last owner lets it go.
    registration->stop_offer();
    registration.reset();
}

void Client_dispatcher_impl::disconnect_clients()
{
    // Consumers release their connections inside disconnect_service.
    const auto clients = m_clients;
    for (auto* client : clients) {
        if (is_connected(client)) {
            client->stop_offer();
        }
        if (is_connected(client)) {
            client->disconnect_service();
        }
    }
}

void Client_dispatcher_impl::start_offer()
{
    m_executor->post([weak_self = weak_from_this()] {
        if (auto self = weak_self.lock()) {
            self->start_offer_impl();
        }
    });
}

void Client_dispatcher_impl::start_offer_impl()
{
    if (!m_registration) {
        return;
    }
    // A repeated offer keeps the subscriptions of the standing one.
    if (m_events.empty()) {
        for (std::uint16_t id = 0; id < m_interface_description.event_id_bound; ++id) {
            m_events.emplace_back(id);
        }
    }
    const auto clients = m_clients;
    for (auto* client : clients) {
        if (is_connected(client)) {
            client->start_offer();
        }
    }
    if (m_registration) {
        m_registration->start_offer();
    }
}

void Client_dispatcher_impl::stop_offer()
{
    m_executor->post([weak_self = weak_from_this()] {
        if (auto self = weak_self.lock()) {
            self->stop_offer_impl();
        }
    });
}

void Client_dispatcher_impl::stop_offer_impl()
{
    if (!m_registration) {
        return;
    }
    m_registration->stop_offer();
    const auto clients = m_clients;
    for (auto* client : clients) {
        if (is_connected(client)) {
            client->stop_offer();
        }
    }
    // Consumers stay connected; they subscribe again after the next offer.
    m_events.clear();
}

void Client_dispatcher_impl::set_identity(const oz::com::Identity& /*identity*/) {}

Method_call_handler Client_dispatcher_impl::get_method_call_handler() { return m_service.get_method_call_handler(); }

Method_call_handler Client_dispatcher_impl::get_any_thread_method_call_handler()
{
    return m_service.get_any_thread_method_call_handler();
}

nx::com::runtime::Service_id Client_dispatcher_impl::get_service_id() const { return m_service_id; }

Service_interface_description Client_dispatcher_impl::get_service_interface_description() const
{
    return m_interface_description;
}

std::unique_ptr<Client_dispatcher_connection>
Client_dispatcher_impl::connect(Service_dispatcher_connection& consumer,
                                const std::vector<std::uint32_t>& serialization_types)
{
    const auto type = determine_common_serialization_type(serialization_types);
    if (type == no_common_serialization_type) {
        return nullptr;
    }
    auto connection = std::make_unique<Client_connection>(weak_from_this(), consumer, type);
    m_clients.push_back(connection.get());
    return connection;
}

void Client_dispatcher_impl::disconnect_client(Client_connection& connection)
{
    // Out of the list first, so that nothing the service does below can
    // reach the connection being released.
    std::erase(m_clients, &connection);
    for (std::size_t id = 0; id < m_events.size(); ++id) {
        if (m_events[id].unsubscribe(connection)) {
            inform_service(static_cast<std::uint16_t>(id), nx::com::runtime::Event_state::not_subscribed);
        }
        // No list may keep a pointer to a released connection, requesters
        // that never subscribed included.
        if (id < m_events.size()) {
            m_events[id].remove_requester(connection);
        }
    }
    // The consumer released its connection after closing its own way to the
    // provider: each of its calls was handed over before this.
    m_service.consumer_disconnected(connection.caller());
}

std::uint32_t
Client_dispatcher_impl::determine_common_serialization_type(const std::vector<std::uint32_t>& consumer_types) const
{
    for (const auto type : m_serialization_types) {
        if (std::find(consumer_types.begin(), consumer_types.end(), type) != consumer_types.end()) {
            return type;
        }
    }
    return no_common_serialization_type;
}

bool Client_dispatcher_impl::is_connected(const Client_connection* connection) const
{
    return std::find(m_clients.begin(), m_clients.end(), connection) != m_clients.end();
}

} // namespace oz::com::connector
