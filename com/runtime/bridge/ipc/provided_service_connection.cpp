/*
 * Serves the provider's end of one consumer connection. Frames come in through the handlers that
 * register_handlers installs: a connect goes to create_service, which starts a find, and found
 * turns its result into a Provided_service in the slot table; the other requests look their
 * service up by provided handle. The places taken by services and by waiting finds are counted
 * together and checked against one limit. set_disconnect_handler belongs before start, and stop
 * ends the finds, the services and the connection, with a future that waits for the services' own
 * stops.
 */
#include "provided_service_connection.h"

#include <utility>

#include "ipc_incidents.h"
#include "ipc_limits.h"
#include "oz/com/connector/service_dispatcher_factory.h"
#include "oz/com/connector/service_finder.h"
#include "oz/com/service/logging/logger.h"
#include "oz/com/service/rpc/connection.h"
#include "pending_call_budget.h"
#include "protocol.h"
#include "provided_service.h"
#include "oz/com/completed_future.h"

namespace oz::com::bridge::ipc {

using oz::com::service::rpc::Connection;
using oz::com::service::rpc::Deserializer;

namespace {

// The service stays alive, and the connection's stop pending, until its own
// stop completes.
void stop_and_hold(std::shared_ptr<Provided_service> service, const std::shared_ptr<oz::com::Final_action>& action)
{
    // An invalid future means there is nothing to wait for: service and action are let go on
    // return. Otherwise the continuation owns a copy of both, so the last service to finish its
    // stop also lets go of the last Final_action.
    auto stopped = service->stop();
    if (!stopped.valid()) {
        return;
    }
    (void)stopped.then([service, action](nx::com::Future<void>&&) {});
}

} // namespace

// The final action captures its own copy of the promise pointer, so it can still fulfil the
// promise after stop() has reset m_stop_promise. m_anchor holds a plain pointer to this object;
// only its lifetime matters, as find callbacks keep a weak reference to it.
Provided_service_connection::Provided_service_connection(
    std::weak_ptr<oz::com::connector::Service_dispatcher_factory> dispatcher_factory,
    std::weak_ptr<oz::com::connector::Service_finder> service_finder, std::shared_ptr<Connection> connection,
    std::shared_ptr<oz::com::service::logging::Logger> logger)
    : m_logger(std::move(logger)), m_service_finder(std::move(service_finder)),
      m_dispatcher_factory(std::move(dispatcher_factory)), m_connection(std::move(connection)),
      m_call_budget(std::make_shared<Pending_call_budget>(pending_call_limit)),
      m_stop_promise(std::make_shared<nx::com::Promise<void>>()),
      m_anchor(std::make_shared<Provided_service_connection*>(this))
{
    m_final_action = std::make_shared<oz::com::Final_action>([promise = m_stop_promise] { promise->set_value(); });
}

Provided_service_connection::~Provided_service_connection()
{
    // First of all, so that a find callback arriving during the teardown fails to lock the anchor
    // and does not reach a half-destroyed object.
    m_anchor.reset();
    m_find_subscriptions.clear();
    if (!m_stopped && m_connection) {
        // Handlers refer to this object: nothing may be delivered any more.
        m_connection->stop();
    }
    // Cleared by hand: m_services is declared before m_connection, so left to the implicit order
    // the services would go after the connection pointer they reach through this object.
    m_services.clear();
}

void Provided_service_connection::set_disconnect_handler(std::function<void()> handler)
{
    // Without a handler a drop is only remembered in m_dropped; a handler set after that is not
    // called for it.
    m_disconnect_handler = std::move(handler);
}

oz::com::Identity Provided_service_connection::remote_identity() const { return m_connection->remote_identity(); }

void Provided_service_connection::drop_connection()
{
    // One stop per connection: a second report must not reach a slot that a
    // newer connection may occupy by then.
    if (m_dropped) {
        return;
    }
    // Set before the handler runs, so a status change reported from inside it returns at the check
    // above.
    m_dropped = true;
    if (m_disconnect_handler) {
        m_disconnect_handler();
    }
}

void Provided_service_connection::start()
{
    // An established connection needs no action. A close and a failure differ only in what is
    // logged; both end in drop_connection.
    m_connection->set_status_callback([this](Connection::Status status) {
        if (status == Connection::Status::connection_established) {
            return;
        }
        if (status == Connection::Status::connection_closed) {
            m_logger->log(incidents::provided_client_disconnected);
        } else {
            m_logger->log(incidents::provided_client_failed);
        }
        drop_connection();
    });
    register_handlers();
}

void Provided_service_connection::register_handlers()
{
    // The handlers below share one pattern: decode the frame, look the service up, pass the
    // request on. A null service is skipped without an answer, which covers a request that crossed
    // with the end of its service.
    auto& rpc = *m_connection;
    rpc.register_method_impl(protocol::connect, [this](Deserializer& in) {
        auto m = protocol::read_connect(in);
        create_service(m.required, nx::com::runtime::Service_id(std::move(m.service_id)),
                       nx::com::runtime::Instance_id(std::move(m.instance_id)), m.registration_id,
                       std::move(m.event_serialization_types));
    });
    rpc.register_method_impl(protocol::subscribe_event, [this](Deserializer& in) {
        const auto m = protocol::read_subscribe_event(in);
        if (auto* service = get_service(m.provided)) {
            service->subscribe_event(m.event_id, m.update_on_subscription);
        }
    });
    rpc.register_method_impl(protocol::unsubscribe_event, [this](Deserializer& in) {
        const auto m = protocol::read_event_request(in);
        if (auto* service = get_service(m.provided)) {
            service->unsubscribe_event(m.event_id);
        }
    });
    rpc.register_method_impl(protocol::request_event_update, [this](Deserializer& in) {
        const auto m = protocol::read_event_request(in);
        if (auto* service = get_service(m.provided)) {
            service->request_event_update(m.event_id);
        }
    });
    rpc.register_method_impl(protocol::call_method, [this](Deserializer& in) {
        auto m = protocol::read_call_method(in);
        if (auto* service = get_service(m.provided)) {
            service->call_method(m.call_id, m.method_id, std::move(m.payload));
        }
    });
    rpc.register_method_impl(protocol::call_method_no_reply, [this](Deserializer& in) {
        auto m = protocol::read_call_method_no_reply(in);
        if (auto* service = get_service(m.provided)) {
            service->call_method_no_reply(m.method_id, std::move(m.payload));
        }
    });
    rpc.register_method_impl(protocol::cancel_method_call, [this](Deserializer& in) {
        const auto m = protocol::read_cancel_method_call(in);
        if (auto* service = get_service(m.provided)) {
            service->cancel_method_call(m.call_id, m.method_id);
        }
    });
}

// Handles a connect in three steps: settle what the handle already holds, check the limit, start a
// find. The service itself is created in found, possibly before this returns.
void Provided_service_connection::create_service(std::uint16_t required_handle,
                                                 const nx::com::runtime::Service_id& service_id,
                                                 const nx::com::runtime::Instance_id& instance_id,
                                                 std::uint16_t /*registration_id*/,
                                                 std::vector<std::uint32_t> event_serialization_types)
{
    const auto finder = m_service_finder.lock();
    if (!finder) {
        return;
    }
    Request request{required_handle, service_id.to_string(), instance_id.to_string(),
                    std::move(event_serialization_types)};
    // A consumer names each instance once per handle; a connect for a handle
    // that holds a service already is either that request again, which is
    // the first (one service, told again what it was told), or the handle
    // now stands for another instance, whose predecessor ends.
    if (auto* held_service = m_services.find_if(
            [required_handle](const Provided_service& service) { return service.required_handle() == required_handle; })) {
        if (held_service->serves(request.service_id, request.instance_id)) {
            held_service->answer_again();
            return;
        }
        // Gives the place back before the limit is checked below, so replacing an instance works
        // on a full connection too.
        stop_service(held_service->provided_handle());
    }
    // A handle whose find still waits is in held() already. Asking again replaces that find and
    // takes no new place, so it passes even at the limit.
    const bool waiting = required_handle < m_waiting.size() && m_waiting[required_handle];
    if (!waiting && held() >= limits::services_per_connection) {
        refuse(required_handle);
        return;
    }
    // Both vectors are indexed by the consumer's handle and grow together: a first connect for
    // handle 5 makes them 6 long. A 16-bit handle bounds them at 65536 entries.
    if (m_find_subscriptions.size() <= required_handle) {
        m_find_subscriptions.resize(static_cast<std::size_t>(required_handle) + 1);
        m_waiting.resize(static_cast<std::size_t>(required_handle) + 1);
    }
    // The earlier find of this handle ends before the new one starts.
    m_find_subscriptions[required_handle].reset();
    // Before the find starts, because a finder may call back before it returns. found would then
    // clear the flag first, and setting it afterwards would leave the place counted with nothing
    // waiting.
    set_waiting(required_handle, true);
    // Among what this process offers only: a consumer must not make it ask
    // the daemon for whatever the consumer names.
    m_find_subscriptions[required_handle] = finder->start_find_local_service(
        [anchor = std::weak_ptr<Provided_service_connection*>(m_anchor),
         request](std::vector<nx::com::runtime::Service_handle> handles) {
            const auto self = anchor.lock();
            return self ? (*self)->found(request, handles) : false;
        },
        service_id, instance_id);
}

// Keeps m_finds_waiting equal to the number of set flags in m_waiting. An unchanged flag is left
// alone, so a second connect for a waiting handle counts once.
void Provided_service_connection::set_waiting(std::uint16_t required_handle, bool waiting)
{
    if (required_handle >= m_waiting.size() || m_waiting[required_handle] == waiting) {
        return;
    }
    m_waiting[required_handle] = waiting;
    if (waiting) {
        ++m_finds_waiting;
    } else {
        --m_finds_waiting;
    }
}

void Provided_service_connection::refuse(std::uint16_t required_handle)
{
    if (!m_told_limit) {
        m_told_limit = true;
        m_logger->log(incidents::provided_service_limit_reached, std::to_string(limits::services_per_connection));
    }
    // No service was created, so no_handle takes the place of the provided handle.
    m_connection->invoke_impl(protocol::disconnect, protocol::encode(protocol::Handles{required_handle, protocol::no_handle}));
}

// Returns whether the find should go on: true while nothing was found, false once a service exists
// or none can be made.
bool Provided_service_connection::found(const Request& request,
                                        const std::vector<nx::com::runtime::Service_handle>& handles)
{
    if (handles.empty()) {
        return true;
    }
    const auto factory = m_dispatcher_factory.lock();
    if (!factory || m_stopped) {
        return false;
    }
    // The service has to know its handle when it is constructed, so the slot is read ahead;
    // nothing else may be inserted before the insert below.
    const std::size_t slot = m_services.next_handle();
    // Handles are 16 bits wide and the top value means "none".
    if (slot >= protocol::no_handle) {
        return false;
    }
    // The place moves from the waiting finds to the services: with 3 services and 2 finds waiting,
    // held() is 5 before and 5 after.
    set_waiting(request.required_handle, false);
    auto service = std::make_unique<Provided_service>(*this, factory, static_cast<std::uint16_t>(slot),
                                                      request.required_handle, handles.front(),
                                                      request.event_serialization_types, m_logger);
    service->set_request(request.service_id, request.instance_id);
    auto* started = service.get();
    m_services.insert(std::move(service));
    ++m_service_count;
    // Last, when the service is in the table and counted: a dispatcher may report back during
    // start, and a lookup or stop then finds the service.
    started->start();
    return false;
}

// Tells two kinds of missing service apart. A handle that was issued but whose service has ended
// gives null and leaves the connection alone; one that was never issued ends the connection.
Provided_service* Provided_service_connection::get_service(std::uint16_t provided_handle)
{
    if (m_services.issued(provided_handle)) {
        return m_services.find(provided_handle);
    }
    m_logger->log(incidents::provided_invalid_handle, std::to_string(provided_handle));
    drop_connection();
    return nullptr;
}

void Provided_service_connection::stop_service(std::uint16_t provided_handle)
{
    // take empties the slot, so a repeated stop for the same handle finds nothing and the count
    // goes down once per service.
    if (auto service = m_services.take(provided_handle)) {
        --m_service_count;
        stop_and_hold(std::move(service), m_final_action);
    }
}

void Provided_service_connection::stop_all_services()
{
    m_services.stop_all([this](std::unique_ptr<Provided_service> service) {
        --m_service_count;
        stop_and_hold(std::move(service), m_final_action);
    });
}

nx::com::Future<void> Provided_service_connection::stop()
{
    if (!m_stop_promise) {
        // A second stop has nothing left to wait for.
        return oz::com::completed_future();
    }
    // Taken before anything is stopped, since m_stop_promise is reset further down.
    auto future = m_stop_promise->get_future();
    // Makes found refuse late results and tells the destructor that the connection has been
    // stopped already.
    m_stopped = true;
    m_find_subscriptions.clear();
    m_waiting.clear();
    m_finds_waiting = 0;
    stop_all_services();
    m_connection->stop();
    m_stop_promise.reset();
    // Drops this object's own reference, after the services took theirs. If no service is still
    // stopping, this is the last one and the future is ready on return.
    m_final_action.reset();
    return future;
}

} // namespace oz::com::bridge::ipc
