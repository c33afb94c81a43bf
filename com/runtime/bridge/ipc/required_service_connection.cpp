/*
 * Consumes services that one provider endpoint offers, over a single RPC connection. Provider
 * messages arrive in the lambdas set up by `register_handlers()`, which decode them and find the
 * target through `get_service()`; a handle that was never issued ends the connection through
 * `drop_connection()`. Services enter the table in `create_service()` and leave it by
 * `stop_service()` or `stop_all_services()`. A shared `m_final_action` ties these stops together:
 * each pending service stop holds a reference, and the future from `stop()` completes when the
 * last one is released. Neither the table nor the flags are locked here.
 */
#include "required_service_connection.h"

#include <string>
#include <utility>

#include "ipc_incidents.h"
#include "oz/com/connector/client_dispatcher_factory.h"
#include "oz/com/service/logging/logger.h"
#include "oz/com/service/rpc/connection.h"
#include "protocol.h"
#include "required_service.h"
#include "oz/com/completed_future.h"

namespace oz::com::bridge::ipc {

using oz::com::service::rpc::Connection;
using oz::com::service::rpc::Deserializer;

namespace {

// The service stays alive, and the connection's stop pending, until its own
// stop completes.
void stop_and_hold(std::shared_ptr<Required_service> service, const std::shared_ptr<oz::com::Final_action>& action)
{
    // The continuation does nothing but own its captures. Without them the service would be
    // destroyed on return, in the middle of its stop, and the connection's stop could complete too
    // early.
    auto stopped = service->stop();
    (void)stopped.then([service, action](nx::com::Future<void>&&) {});
}

} // namespace

Required_service_connection::Required_service_connection(
    std::weak_ptr<oz::com::connector::Client_dispatcher_factory> factory, std::shared_ptr<Connection> connection,
    std::shared_ptr<oz::com::service::logging::Logger> logger)
    : m_logger(std::move(logger)), m_factory(std::move(factory)), m_connection(std::move(connection)),
      m_stop_promise(std::make_shared<nx::com::Promise<void>>())
{
    // The action keeps its own reference to the promise, so `stop()` can reset `m_stop_promise`
    // while service stops are still pending.
    m_final_action = std::make_shared<oz::com::Final_action>([promise = m_stop_promise] { promise->set_value(); });
}

Required_service_connection::~Required_service_connection()
{
    // `stop()` has already stopped the connection when `m_stopped` is set; this covers an object
    // destroyed without it.
    if (!m_stopped && m_connection) {
        // Handlers refer to this object: nothing may be delivered any more.
        m_connection->stop();
    }
    // Members are destroyed in reverse order of declaration, so `m_connection` would go before
    // `m_services`. Clearing here lets the services in the table go while `rpc()` still has a
    // connection to return.
    m_services.clear();
}

void Required_service_connection::set_disconnect_handler(std::function<void()> handler)
{
    m_disconnect_handler = std::move(handler);
}

oz::com::Identity Required_service_connection::remote_identity() const { return m_connection->remote_identity(); }

std::shared_ptr<oz::com::connector::Client_dispatcher_factory>
Required_service_connection::get_client_dispatcher_factory() const
{
    // Yields null once the factory is gone; the connection does not keep it alive.
    return m_factory.lock();
}

void Required_service_connection::drop_connection()
{
    // One stop per connection: a second report must not reach a slot that a
    // newer connection may occupy by then.
    if (m_dropped) {
        return;
    }
    // Set before the handler runs, so a report made from inside the handler returns early. It is
    // set without a handler too, hence `set_disconnect_handler()` belongs before `start()`.
    m_dropped = true;
    if (m_disconnect_handler) {
        m_disconnect_handler();
    }
}

void Required_service_connection::start(const oz::com::service::net::Endpoint& endpoint)
{
    // Kept as a member because the status callback logs the endpoint long after this call has
    // returned.
    m_endpoint = endpoint;
    m_connection->set_status_callback([this](Connection::Status status) {
        switch (status) {
        case Connection::Status::connection_established:
            m_logger->log(incidents::required_connect_success, m_endpoint.to_string());
            break;
        case Connection::Status::connection_closed:
            m_logger->log(incidents::required_disconnected, m_endpoint.to_string());
            drop_connection();
            break;
        default:
            // A malformed frame from the provider ends this connection only;
            // the services end as if the provider had closed it.
            m_logger->log(incidents::required_connection_failed, m_endpoint.to_string());
            drop_connection();
            break;
        }
    });
    // Status callback and method handlers are in place before `connect_to()`, so the first message
    // or status change already finds its receiver.
    register_handlers();
    // A refused attempt goes to the logger's `terminate()` and not to the disconnect handler;
    // losing an established connection takes the other path, through `drop_connection()`.
    if (!m_connection->connect_to(endpoint)) {
        m_logger->log(incidents::required_connect_failed, endpoint.to_string());
        m_logger->terminate();
    }
}

// Each lambda captures a bare `this`, which is why the connection has to be stopped before this
// object goes. Messages name their target by `m.required`, the local handle, and a null result
// from `get_service()` means the message is ignored.
void Required_service_connection::register_handlers()
{
    auto& rpc = *m_connection;
    rpc.register_method_impl(protocol::connect_result, [this](Deserializer& in) {
        const auto m = protocol::read_connect_result(in);
        if (auto* service = get_service(m.required)) {
            service->connect_result(m.provided, m.serialization_type,
                                    oz::com::connector::Service_interface_description(m.interface_description));
        }
    });
    rpc.register_method_impl(protocol::disconnect, [this](Deserializer& in) {
        const auto m = protocol::read_handles(in);
        // The lookup comes first for its side effect: `stop_service()` passes silently over an
        // unknown handle, whereas `get_service()` reports one that was never issued.
        if (get_service(m.required) != nullptr) {
            stop_service(m.required);
        }
    });
    rpc.register_method_impl(protocol::update_event_subscription_state, [this](Deserializer& in) {
        const auto m = protocol::read_subscription_state(in);
        if (auto* service = get_service(m.required)) {
            service->update_event_subscription_state(m.event_id, static_cast<nx::com::runtime::Event_state>(m.state));
        }
    });
    rpc.register_method_impl(protocol::update_requested_event, [this](Deserializer& in) {
        auto m = protocol::read_event_update(in);
        if (auto* service = get_service(m.required)) {
            service->update_requested_event(m.event_id, std::move(m.payload));
        }
    });
    rpc.register_method_impl(protocol::update_event, [this](Deserializer& in) {
        auto m = protocol::read_event_update(in);
        if (auto* service = get_service(m.required)) {
            service->update_event(m.event_id, std::move(m.payload));
        }
    });
    rpc.register_method_impl(protocol::method_reply, [this](Deserializer& in) {
        auto m = protocol::read_method_reply(in);
        if (auto* service = get_service(m.required)) {
            service->method_reply(m.method_id, m.call_id, m.return_code, std::move(m.payload));
        }
    });
    rpc.register_method_impl(protocol::start_offer, [this](Deserializer& in) {
        const auto m = protocol::read_handles(in);
        if (auto* service = get_service(m.required)) {
            service->start_offer();
        }
    });
    rpc.register_method_impl(protocol::stop_offer, [this](Deserializer& in) {
        const auto m = protocol::read_handles(in);
        if (auto* service = get_service(m.required)) {
            service->stop_offer();
        }
    });
}

// Three outcomes: a live service is returned; a handle whose service was freed gives null quietly,
// since provider messages may still be under way; a handle never issued is logged and drops the
// connection. With one slot in the table, handle 0 is valid even after its service has gone, and
// handle 1 is an error. Local callers with an unissued handle drop the connection as well.
Required_service* Required_service_connection::get_service(std::uint16_t handle)
{
    if (m_services.issued(handle)) {
        return m_services.find(handle);
    }
    m_logger->log(incidents::required_invalid_handle, std::to_string(handle));
    drop_connection();
    return nullptr;
}

void Required_service_connection::create_service(const nx::com::runtime::Service_id& service_id,
                                                 const nx::com::runtime::Instance_id& instance_id,
                                                 std::uint16_t registration_id,
                                                 std::vector<std::uint32_t> event_serialization_types)
{
    const auto same_ids = [&](const Required_service& service) {
        return service.get_service_id().to_string() == service_id.to_string() &&
            service.get_instance_id().to_string() == instance_id.to_string();
    };
    // A repeated create_service_proxy for a registration that is served
    // already (a process that asked for the instance and for any instance
    // hears of it twice). Looked for across the table: a replaced service
    // of the same ids may still hold an earlier handle.
    if (m_services.find_if([&](const Required_service& service) {
            return same_ids(service) && service.get_registration_id() == registration_id;
        }) != nullptr) {
        return;
    }
    // Reached when the ids match but the registration differs, for instance 7 in the table and 8
    // requested.
    auto* existing = m_services.find_if(same_ids);
    if (existing != nullptr) {
        // The provider registered the instance anew: the old one keeps its
        // handle until the provider or a stop frees it.
        auto stopped = existing->stop();
        (void)stopped.then([action = m_final_action](nx::com::Future<void>&&) {});
    }
    // The service needs its handle at construction, before it is inserted, so the slot is asked
    // for in advance. Nothing may be inserted or taken between here and `insert()`. A freed slot
    // can come up again.
    const std::size_t slot = m_services.next_handle();
    // Handles are 16 bits wide and the top value means "none".
    if (slot >= protocol::no_handle) {
        return;
    }
    auto service = std::make_unique<Required_service>(*this, service_id, instance_id, registration_id,
                                                      std::move(event_serialization_types),
                                                      static_cast<std::uint16_t>(slot), m_logger);
    // `insert()` takes the ownership, so the pointer is saved first. Starting after the insertion
    // means that `get_service()` already knows the handle the service announces to the provider.
    auto* created = service.get();
    m_services.insert(std::move(service));
    created->start();
}

void Required_service_connection::stop_service(std::uint16_t handle)
{
    // `take()` empties the slot at once, so the handle can be given to another service while this
    // one is still finishing its stop.
    if (auto service = m_services.take(handle)) {
        stop_and_hold(std::move(service), m_final_action);
    }
}

void Required_service_connection::stop_all_services()
{
    m_services.stop_all(
        [this](std::unique_ptr<Required_service> service) { stop_and_hold(std::move(service), m_final_action); });
}

// The order matters. The future is fetched before the promise is released, and the services are
// stopped while `m_final_action` is set, so that their continuations share it. Resetting it last
// gives up this object's own reference: with no stop pending the future completes right there,
// otherwise when the last continuation lets go. A repeated call gets a completed future, even if
// the first is still pending.
nx::com::Future<void> Required_service_connection::stop()
{
    if (!m_stop_promise) {
        return oz::com::completed_future();
    }
    auto future = m_stop_promise->get_future();
    m_stopped = true;
    stop_all_services();
    m_connection->stop();
    m_stop_promise.reset();
    m_final_action.reset();
    return future;
}

} // namespace oz::com::bridge::ipc
