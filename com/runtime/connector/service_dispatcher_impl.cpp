#include "service_dispatcher_impl.h"

#include <utility>

#include "client_impl.h"
#include "id_check.h"
#include "invalid_method_call_handler.h"
#include "method_call_handle_post_destruction.h"
#include "nx/com/runtime/futures.h"
#include "oz/com/connector/client.h"
#include "oz/com/connector/client_registry.h"
#include "oz/com/connector/service_connector.h"
#include "oz/com/service/logging/logger.h"
#include "oz/com/task_executor.h"
#include "reply_guard.h"

namespace oz::com::connector {

namespace {

using oz::com::service::logging::Incident;
using Service_state = nx::com::runtime::Client::Service_state;

constexpr Incident incident_subscribe{0x0001, "subscribe_event: invalid id!"};
constexpr Incident incident_unsubscribe{0x0101, "unsubscribe_event: invalid id!"};
constexpr Incident incident_request_update{0x0201, "request_event_update: invalid id!"};
constexpr Incident incident_call_method{0x0301, "call_method: invalid id!"};

constexpr std::uint32_t no_serialization_type = 0xFFFFFFFFu;
constexpr std::uint64_t description_known = std::uint64_t{1} << 32;

std::uint64_t encode(const nx::com::optional<Service_interface_description>& description)
{
    return description ? (description_known | description->value()) : 0;
}

} // namespace

Service_dispatcher_impl::Service_dispatcher_impl(oz::com::service::logging::Logger& logger, Client_registry& registry,
                                                 Client& client, nx::com::runtime::Service_handle handle,
                                                 std::vector<std::uint32_t> serialization_types,
                                                 bool request_update_on_subscription,
                                                 std::shared_ptr<oz::com::Task_executor> executor,
                                                 nx::com::optional<Service_interface_description> description)
    : m_logger(logger), m_client(client), m_executor(std::move(executor)),
      m_serialization_types(std::move(serialization_types)), m_interface_description(encode(description)),
      m_request_update_on_subscription(request_update_on_subscription), m_registry(registry),
      m_handle(std::move(handle)), m_service_id(m_handle->get_service_id().to_string()),
      m_serialization_type(no_serialization_type)
{}

Service_dispatcher_impl::~Service_dispatcher_impl() = default;

Service_interface_description Service_dispatcher_impl::get_service_interface_description() const
{
    return Service_interface_description(
        static_cast<std::uint32_t>(m_interface_description.load(std::memory_order_acquire)));
}

void Service_dispatcher_impl::set_identity(const oz::com::Identity& /*identity*/) {}

const std::string& Service_dispatcher_impl::get_service_id() const { return m_service_id; }

bool Service_dispatcher_impl::check_id(std::uint16_t id, std::uint16_t upper_bound, const Incident& incident) const
{
    if (id < upper_bound) {
        return true;
    }
    m_logger.log(incident, invalid_id_detail(id, upper_bound, m_service_id, m_handle->get_instance_id().to_string()));
    return false;
}

bool Service_dispatcher_impl::offered_and_connected() const { return m_offered && m_connection != nullptr; }

// --- lifecycle ---------------------------------------------------------------

nx::com::Future<void> Service_dispatcher_impl::start()
{
    auto promise = std::make_shared<nx::com::Promise<void>>();
    auto future = promise->get_future();
    m_executor->post([weak_self = weak_from_this(), promise] {
        if (auto self = weak_self.lock()) {
            self->start_impl(promise);
        }
    });
    return future;
}

void Service_dispatcher_impl::start_impl(const Promise_ptr& promise)
{
    // Called at once when the instance is offered already, and again on
    // every later offer.
    auto registration = m_registry.register_client(
        m_handle, [weak_self = weak_from_this()](std::weak_ptr<Service_connector> connector) {
            if (auto self = weak_self.lock()) {
                self->service_available(connector);
            }
        });
    auto previous = std::exchange(m_registration, std::move(registration));
    previous.reset();
    promise->set_value();
}

nx::com::Future<void> Service_dispatcher_impl::stop()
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

void Service_dispatcher_impl::stop_impl(const Promise_ptr& promise)
{
    m_registration.reset();
    auto connection = std::move(m_connection);
    connection.reset();
    m_offered = false;
    // Completes only after whatever the disconnection posted has run.
    m_executor->post([promise] { promise->set_value(); });
}

void Service_dispatcher_impl::service_available(const std::weak_ptr<Service_connector>& weak_connector)
{
    if (m_connection) {
        return;
    }
    const auto connector = weak_connector.lock();
    if (!connector) {
        return;
    }
    auto connection = connector->connect(static_cast<Service_dispatcher_connection&>(*this), m_serialization_types);
    if (connection) {
        service_connected(std::move(connection));
    }
}

void Service_dispatcher_impl::service_connected(std::unique_ptr<Client_dispatcher_connection> connection)
{
    auto previous = std::exchange(m_connection, std::move(connection));
    previous.reset();
    if (!m_connection) {
        return;
    }
    // A dispatcher made without a description learns it from its first
    // provider, before anybody hears of the connection.
    if ((m_interface_description.load(std::memory_order_relaxed) & description_known) == 0) {
        m_interface_description.store(description_known | m_connection->get_service_interface_description().value(),
                                      std::memory_order_release);
    }
    m_serialization_type = m_connection->get_serialization_type();
    m_client.service_state_changed(Service_state::connected, m_serialization_type);
    start_offer();
}

// --- reports of the provider -------------------------------------------------

void Service_dispatcher_impl::start_offer()
{
    m_offered = true;
    m_client.service_state_changed(Service_state::offered, m_serialization_type);
}

void Service_dispatcher_impl::stop_offer()
{
    m_client.service_state_changed(Service_state::not_offered, no_serialization_type);
    m_offered = false;
}

void Service_dispatcher_impl::disconnect_service()
{
    // The registration stays: the next offer of the instance connects again.
    auto connection = std::move(m_connection);
    connection.reset();
    m_client.service_state_changed(Service_state::disconnected, no_serialization_type);
}

void Service_dispatcher_impl::event_state_changed(std::uint16_t event_id, nx::com::runtime::Event_state state)
{
    m_client.event_state_changed(event_id, state);
}

void Service_dispatcher_impl::event_updated(std::uint16_t event_id, nx::com::runtime::Serialized_payload payload,
                                            bool requested)
{
    m_client.event_updated(event_id, std::move(payload), requested);
}

// --- events ------------------------------------------------------------------

template <typename Operation>
void Service_dispatcher_impl::post_event_operation(Operation&& operation)
{
    m_executor->post([weak_self = weak_from_this(), operation = std::forward<Operation>(operation)] {
        if (auto self = weak_self.lock()) {
            operation(*self);
        }
    });
}

void Service_dispatcher_impl::subscribe_event(std::uint16_t event_id, bool update_on_subscription)
{
    if (!check_id(event_id, get_service_interface_description().event_id_bound, incident_subscribe)) {
        return;
    }
    post_event_operation([event_id, update_on_subscription](Service_dispatcher_impl& self) {
        self.subscribe_event_impl(event_id, update_on_subscription);
    });
}

void Service_dispatcher_impl::unsubscribe_event(std::uint16_t event_id)
{
    if (!check_id(event_id, get_service_interface_description().event_id_bound, incident_unsubscribe)) {
        return;
    }
    post_event_operation([event_id](Service_dispatcher_impl& self) { self.unsubscribe_event_impl(event_id); });
}

void Service_dispatcher_impl::request_event_update(std::uint16_t event_id)
{
    if (!check_id(event_id, get_service_interface_description().event_id_bound, incident_request_update)) {
        return;
    }
    post_event_operation([event_id](Service_dispatcher_impl& self) { self.request_event_update_impl(event_id); });
}

void Service_dispatcher_impl::subscribe_event_impl(std::uint16_t event_id, bool update_on_subscription)
{
    if (!offered_and_connected()) {
        return;
    }
    // The subscription goes out first, so that the state the provider reports
    // for it reaches the client before the requested sample.
    m_connection->subscribe(event_id, update_on_subscription);
    if (update_on_subscription && m_request_update_on_subscription && offered_and_connected()) {
        m_connection->request_event_update(event_id);
    }
}

void Service_dispatcher_impl::unsubscribe_event_impl(std::uint16_t event_id)
{
    if (offered_and_connected()) {
        m_connection->unsubscribe(event_id);
    }
}

void Service_dispatcher_impl::request_event_update_impl(std::uint16_t event_id)
{
    if (offered_and_connected()) {
        m_connection->request_event_update(event_id);
    }
}

// --- method calls ------------------------------------------------------------

nx::com::Future<std::shared_ptr<nx::com::runtime::Method_call>>
Service_dispatcher_impl::call_method(std::uint16_t method_id, nx::com::runtime::Serialized_payload payload,
                                     Reply_handler&& reply)
{
    if (!check_id(method_id, get_service_interface_description().method_id_bound, incident_call_method)) {
        nx::com::Promise<std::shared_ptr<nx::com::runtime::Method_call>> refused;
        auto future = refused.get_future();
        refused.set_value(nullptr);
        return future;
    }
    auto promise = std::make_shared<nx::com::Promise<std::shared_ptr<nx::com::runtime::Method_call>>>();
    auto future = promise->get_future();
    m_executor->post([weak_self = weak_from_this(), promise, method_id, payload = std::move(payload),
                      reply = std::move(reply)]() mutable {
        if (auto self = weak_self.lock()) {
            self->call_method_impl(promise, method_id, std::move(payload), std::move(reply));
        }
    });
    return future;
}

void Service_dispatcher_impl::call_method_impl(const Call_promise_ptr& promise, std::uint16_t method_id,
                                               nx::com::runtime::Serialized_payload payload, Reply_handler reply)
{
    Method_call_handler handler;
    if (offered_and_connected()) {
        handler = m_connection->get_method_call_handler();
    }
    // A provider without a handler (its method dispatcher stopped while the
    // withdrawal is still on its way) cannot take the call either.
    if (!handler) {
        handler = get_invalid_method_call_handler();
    }
    Reply_handler wrapper;
    std::weak_ptr<Reply_guard> guard_of_call;
    if (reply) {
        auto guard = std::make_shared<Reply_guard>(
            [weak_self = weak_from_this(), executor = m_executor,
             reply = std::move(reply)](std::uint8_t code, nx::com::runtime::Serialized_payload result) mutable {
                // Called on the provider's thread: decide on the worker thread
                // whether the dispatcher still wants the reply.
                if (weak_self.expired()) {
                    return;
                }
                executor->post([weak_self, reply = std::move(reply), code, result = std::move(result)]() mutable {
                    const auto self = weak_self.lock();
                    if (!self || !self->m_registration) {
                        return;
                    }
                    reply(code, std::move(result));
                });
            });
        guard_of_call = guard;
        wrapper = [guard = std::move(guard)](std::uint8_t code, nx::com::runtime::Serialized_payload result) {
            guard->answer(code, std::move(result));
        };
    }
    auto call = handler(method_id, std::move(payload), std::move(wrapper));
    promise->set_value(
        std::make_shared<Method_call_handle_post_destruction>(m_executor, std::move(call), std::move(guard_of_call)));
}

} // namespace oz::com::connector
