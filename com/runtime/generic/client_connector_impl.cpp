#include "client_connector_impl.h"

#include "dispatcher_start.h"
#include "dispatcher_stop.h"

#include <future>
#include <utility>

#include "component_impl.h"
#include "nx/com/runtime/client.h"
#include "oz/com/connector/service_dispatcher.h"
#include "oz/com/connector/service_dispatcher_factory.h"
#include "oz/com/runtime/component.h"

namespace nx::com::runtime {

namespace {

template <typename T>
nx::com::Future<T> ready(T value)
{
    nx::com::Promise<T> promise;
    auto future = promise.get_future();
    promise.set_value(std::move(value));
    return future;
}

Method_result not_available()
{
    return Method_result{Return_code::service_not_available, reply_code_service_not_available, {}};
}

// Lets a dispatcher that is no longer wanted go only after it has stopped,
// so that it leaves the connector's bookkeeping on the worker thread.
void stop_and_release(std::shared_ptr<oz::com::connector::Service_dispatcher> replaced)
{
    if (!replaced) {
        return;
    }
    auto stopping = replaced->stop();
    stopping.then([replaced = std::move(replaced)](nx::com::Future<void>&&) mutable { replaced.reset(); });
}

} // namespace

Client_connector_impl::Client_connector_impl(Component_impl& owner) : component(owner) {}

// A dispatcher still held here was not stopped by the owner; it goes with the
// connector, whose callbacks it must not reach any more.
Client_connector_impl::~Client_connector_impl() = default;

Return_code Client_connector_impl::configure(const Client_connector_configuration& new_configuration)
{
    if (dispatcher) {
        return Return_code::illegal_state;
    }
    configuration = new_configuration;
    return Return_code::ok;
}

nx::com::Future<Return_code> Client_connector_impl::start(nx::com::runtime::Client& new_client,
                                                          const Service_handle& handle)
{
    oz::com::runtime::Component* runtime = component.oz_com_runtime();
    if (!configuration || runtime == nullptr) {
        return ready(Return_code::illegal_state);
    }
    auto promise = std::make_shared<nx::com::Promise<Return_code>>();
    auto result = promise->get_future();

    client = &new_client;
    // The service is the one behind the handle; the configured id is not
    // consulted.
    auto created = runtime->get_service_dispatcher_factory()->create_service_dispatcher(
        *this, handle, configuration->serialization_types, configuration->interface_description);
    stop_and_release(std::exchange(dispatcher, std::move(created)));

    // A refused start (access denied) or one that never ran gives
    // start_failed; the connector holds the dispatcher until stop all the same.
    detail::report_start(dispatcher->start(), std::move(promise));
    return result;
}

nx::com::Future<void> Client_connector_impl::stop()
{
    return detail::stop_dispatcher(*this, &Client_connector_impl::dispatcher);
}

Return_code Client_connector_impl::subscribe_event(std::uint16_t event_id, bool update_on_subscription)
{
    if (!dispatcher) {
        return Return_code::illegal_state;
    }
    dispatcher->subscribe_event(event_id, update_on_subscription);
    return Return_code::ok;
}

Return_code Client_connector_impl::unsubscribe_event(std::uint16_t event_id)
{
    if (!dispatcher) {
        return Return_code::illegal_state;
    }
    dispatcher->unsubscribe_event(event_id);
    return Return_code::ok;
}

nx::com::Future<Method_result> Client_connector_impl::call_method(std::uint16_t method_id,
                                                                  const Serialized_payload& payload,
                                                                  Method_call_mode::Normal_tag)
{
    if (!dispatcher) {
        return ready(not_available());
    }
    auto promise = std::make_shared<nx::com::Promise<Method_result>>();
    auto result = promise->get_future();

    oz::com::connector::Reply_handler reply = [promise](std::uint8_t code, Serialized_payload reply_payload) {
        try {
            promise->set_value(Method_result{return_code_from_reply_code(code), code, std::move(reply_payload)});
        } catch (const std::future_error&) {
            // A provider that answers twice: the first answer stands, and the
            // thread delivering the second must not be ended by it.
        }
    };
    auto call = std::make_shared<nx::com::Future<std::shared_ptr<Method_call>>>(
        dispatcher->call_method(method_id, payload, std::move(reply)));
    // Releasing the caller's future releases the call handle, which withdraws
    // the call.
    promise->set_cleanup([call] {});
    return result;
}

nx::com::Future<Method_result> Client_connector_impl::call_method(std::uint16_t method_id,
                                                                  const Serialized_payload& payload,
                                                                  Method_call_mode::Fire_and_forget_tag)
{
    if (!dispatcher) {
        return ready(not_available());
    }
    dispatcher->call_method(method_id, payload, oz::com::connector::Reply_handler{});
    return ready(Method_result{Return_code::ok, reply_code_ok, {}});
}

void Client_connector_impl::service_state_changed(nx::com::runtime::Client::Service_state state, std::uint32_t value)
{
    using State = nx::com::runtime::Client::Service_state;
    nx::com::optional<std::uint32_t> serialization_type;
    if (state == State::connected || state == State::offered) {
        serialization_type = value;
    }
    client->service_state_changed(state, serialization_type);
}

void Client_connector_impl::event_state_changed(std::uint16_t event_id, Event_state state)
{
    client->event_state_changed(event_id, state);
}

void Client_connector_impl::event_updated(std::uint16_t event_id, Serialized_payload payload, bool /*requested*/)
{
    client->event_updated(event_id, std::move(payload));
}

} // namespace nx::com::runtime
