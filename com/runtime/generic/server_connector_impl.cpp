/*
 * Connects a program's Server with the client dispatcher that serves one service instance. A start
 * needs a stored configuration and creates the dispatcher with this connector as its service; the
 * dispatcher then calls back here, and those calls go straight on to the Server. Replies, samples
 * and subscription answers travel the other way, from the program to the dispatcher. The
 * `dispatcher` pointer doubles as the started flag: start sets it, a completed stop clears it, and
 * the program's operations check it.
 */
#include "server_connector_impl.h"

#include "dispatcher_start.h"
#include "dispatcher_stop.h"

#include <utility>

#include "component_impl.h"
#include "nx/com/runtime/server.h"
#include "oz/com/connector/client_dispatcher.h"
#include "oz/com/connector/client_dispatcher_factory.h"
#include "oz/com/runtime/component.h"

namespace nx::com::runtime {

namespace {

// Gives a future that already holds its result, so that start can refuse without making the
// program wait.
nx::com::Future<Return_code> ready(Return_code code)
{
    nx::com::Promise<Return_code> promise;
    auto future = promise.get_future();
    promise.set_value(code);
    return future;
}

// Turns the program's result into the one-byte reply code of the connector.
Server::Reply_function wrap_reply(oz::com::connector::Reply_handler&& reply)
{
    // A call that wants no reply comes with an empty handler. The result must be empty too: a
    // lambda around it would test as true and lead the server to answer through a handler that is
    // not there.
    if (!reply) {
        return {};
    }
    // The program's reply function is copyable; the connector's handler is not.
    return
        [reply = std::make_shared<oz::com::connector::Reply_handler>(std::move(reply))](const Method_result& result) {
            (*reply)(reply_code_from_return_code(result.return_code, result.reply_code), result.payload);
        };
}

} // namespace

Server_connector_impl::Server_connector_impl(Component_impl& owner) : component(owner) {}

// A dispatcher still held here was not stopped by the program; it goes with
// the connector, as the connector cannot wait for a stop here.
Server_connector_impl::~Server_connector_impl() = default;

Return_code Server_connector_impl::configure(const Server_connector_configuration& new_configuration)
{
    // The dispatcher is held until a stop has completed, so this also refuses after a failed start
    // and while a stop is under way. Before a start, the last configuration given wins.
    if (dispatcher) {
        return Return_code::illegal_state;
    }
    configuration = new_configuration;
    return Return_code::ok;
}

nx::com::Future<Return_code> Server_connector_impl::start(Server& new_server, const Instance_id& instance)
{
    // A second start would let the running dispatcher go without its stop,
    // which would leave its registration behind in the connector.
    if (!configuration || dispatcher) {
        return ready(Return_code::illegal_state);
    }
    oz::com::runtime::Component* runtime = component.oz_com_runtime();
    if (runtime == nullptr) {
        return ready(Return_code::illegal_state);
    }
    auto promise = std::make_shared<nx::com::Promise<Return_code>>();
    auto result = promise->get_future();

    // Set before the dispatcher exists, because the callbacks below use `server` without a null
    // check.
    server = &new_server;
    // The factory gets a copy to move from, so the stored configuration stays whole for a start
    // after a stop.
    std::vector<std::uint32_t> serialization_types = configuration->serialization_types;
    dispatcher = runtime->get_client_dispatcher_factory()->create_client_dispatcher(
        *this, configuration->service_id, instance, std::move(serialization_types),
        configuration->interface_description);

    // A refused registration (instance "*", or one that is taken) gives
    // start_failed; the connector holds the dispatcher until stop all the same.
    detail::report_start(dispatcher->start(), std::move(promise));
    return result;
}

nx::com::Future<void> Server_connector_impl::stop()
{
    // The helper clears `dispatcher` before it completes the future, so a program that has waited
    // for it can configure or start again at once.
    return detail::stop_dispatcher(*this, &Server_connector_impl::dispatcher);
}

Return_code Server_connector_impl::update_event_subscription(std::uint16_t event_id, Event_state state)
{
    if (!dispatcher) {
        return Return_code::illegal_state;
    }
    dispatcher->update_event_subscription_state(event_id, state);
    return Return_code::ok;
}

Return_code Server_connector_impl::update_event(std::uint16_t event_id, const std::vector<Serialized_payload>& samples)
{
    // Only the started state is checked here. An event id beyond the bound still gives ok and is
    // left to the dispatcher.
    if (!dispatcher) {
        return Return_code::illegal_state;
    }
    dispatcher->update_event(event_id, samples);
    return Return_code::ok;
}

Return_code Server_connector_impl::update_requested_event(std::uint16_t event_id,
                                                          const std::vector<Serialized_payload>& samples)
{
    if (!dispatcher) {
        return Return_code::illegal_state;
    }
    dispatcher->update_requested_event(event_id, samples);
    return Return_code::ok;
}

Return_code Server_connector_impl::start_offer()
{
    if (!dispatcher) {
        return Return_code::illegal_state;
    }
    // The ok below says that the dispatcher was told, not that consumers can find the instance: it
    // is also given after start_failed.
    dispatcher->start_offer();
    return Return_code::ok;
}

Return_code Server_connector_impl::stop_offer()
{
    if (!dispatcher) {
        return Return_code::illegal_state;
    }
    dispatcher->stop_offer();
    return Return_code::ok;
}

oz::com::connector::Method_call_handler Server_connector_impl::get_method_call_handler()
{
    return [self = this](std::uint16_t method_id, Serialized_payload payload,
                         oz::com::connector::Reply_handler&& reply) -> std::shared_ptr<Method_call> {
        // The handle that the server returns for the call goes back to the dispatcher unchanged.
        return self->server->handle_method_call(method_id, std::move(payload), wrap_reply(std::move(reply)));
    };
}

Event_state Server_connector_impl::event_subscription_changed(std::uint16_t event_id, Event_state state)
{
    server->event_subscription_changed(event_id, state);
    return Event_state::not_subscribed;
}

std::vector<Serialized_payload> Server_connector_impl::request_event_update(std::uint16_t event_id)
{
    server->request_event_update(event_id);
    return {};
}

void Server_connector_impl::set_event_serialization_types(std::uint16_t event_id,
                                                          const std::vector<std::uint32_t>& serialization_types)
{
    server->set_event_serialization_types(event_id, serialization_types);
}

} // namespace nx::com::runtime
