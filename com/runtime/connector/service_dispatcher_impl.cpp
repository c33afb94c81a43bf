#include "service_dispatcher_impl.h"

#include <utility>

#include "client_impl.h"
#include "id_check.h"
#include "invalid_method_call_handler.h"
#include "method_call_handle_post_destruction.h"
#include "nx/com/recycling_allocator.h"
#include "nx/com/runtime/futures.h"
#include "oz/com/completed_future.h"
#include "oz/com/connector/client.h"
#include "oz/com/connector/client_registry.h"
#include "oz/com/connector/service_connector.h"
#include "oz/com/service/logging/logger.h"
#include "oz/com/task_executor.h"
#include "oz/com/utils/identity.h"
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

// Set while this thread hands a call to its provider: an answer given right
// away (a provider that refuses the call at once) must not reach the caller
// before the call's handle does.
thread_local bool handing_on_call = false;

class Handing_on {
public:
    Handing_on() : m_outer(std::exchange(handing_on_call, true)) {}
    ~Handing_on() { handing_on_call = m_outer; }
    Handing_on(const Handing_on&) = delete;
    Handing_on& operator=(const Handing_on&) = delete;

private:
    bool m_outer;
};

std::uint64_t encode(const nx::com::optional<Service_interface_description>& description)
{
    return description ? (description_known | description->value()) : 0;
}

} // namespace

// Where the answer of one call goes: to the caller's reply handler, on the
// worker thread (or, for a thread-safe client, on the thread that answers),
// unless the dispatcher stopped meanwhile.
class Service_dispatcher_impl::Call_reply final : public Reply_guard, public std::enable_shared_from_this<Call_reply> {
public:
    // `taking_replies` is given for a thread-safe client only.
    Call_reply(std::weak_ptr<Service_dispatcher_impl> dispatcher, std::shared_ptr<oz::com::Task_executor> executor,
               Reply_handler reply, std::shared_ptr<const std::atomic<bool>> taking_replies)
        : m_dispatcher(std::move(dispatcher)), m_executor(std::move(executor)),
          m_taking_replies(std::move(taking_replies)), m_reply(std::move(reply))
    {}
    ~Call_reply() override { answer_if_unanswered(); }

    Call_reply(const Call_reply&) = delete;
    Call_reply& operator=(const Call_reply&) = delete;

private:
    void deliver(std::uint8_t code, nx::com::runtime::Serialized_payload result) override
    {
        if (m_dispatcher.expired()) {
            return;
        }
        // A reply read on the worker is delivered at once; one given while
        // the call is handed on, or on another thread (the provider's, a
        // caller's), waits for its turn on the worker.
        if (m_executor->running_in_this_thread() && !handing_on_call) {
            run(std::move(m_reply), m_dispatcher, code, std::move(result));
            return;
        }
        // A thread-safe client takes it here, without a trip through the
        // worker. Not while the call is handed on: the caller must have the
        // call's handle first.
        if (m_taking_replies && !handing_on_call) {
            if (m_taking_replies->load(std::memory_order_acquire)) {
                auto reply = std::move(m_reply);
                reply(code, std::move(result));
            }
            return;
        }
        // An executor that runs a task inside post() would run this one at
        // once: the answer goes on here, without the task.
        if (m_executor->runs_tasks_inline()) {
            run(std::move(m_reply), m_dispatcher, code, std::move(result));
            return;
        }
        if (auto self = weak_from_this().lock()) {
            // The task carries only this object: the answer waits in it.
            m_code = code;
            m_result = std::move(result);
            m_executor->post([self = std::move(self)] {
                run(std::move(self->m_reply), self->m_dispatcher, self->m_code, std::move(self->m_result));
            });
            return;
        }
        // The last copy of the handler went unanswered and this object is
        // going: the task takes the reply handler along.
        m_executor->post(
            [dispatcher = m_dispatcher, reply = std::move(m_reply), code, result = std::move(result)]() mutable {
                run(std::move(reply), dispatcher, code, std::move(result));
            });
    }

    static void run(Reply_handler reply, const std::weak_ptr<Service_dispatcher_impl>& dispatcher, std::uint8_t code,
                    nx::com::runtime::Serialized_payload result)
    {
        const auto self = dispatcher.lock();
        if (self && self->m_registration) {
            reply(code, std::move(result));
        }
    }

    const std::weak_ptr<Service_dispatcher_impl> m_dispatcher;
    const std::shared_ptr<oz::com::Task_executor> m_executor;
    const std::shared_ptr<const std::atomic<bool>> m_taking_replies;
    // Given away by the one delivery.
    Reply_handler m_reply;
    std::uint8_t m_code{0};
    nx::com::runtime::Serialized_payload m_result;
};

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
      m_serialization_type(no_serialization_type), m_taking_replies(std::make_shared<std::atomic<bool>>(false)),
      m_identity(oz::com::utils::current_identity())
{}

Service_dispatcher_impl::~Service_dispatcher_impl() = default;

Service_interface_description Service_dispatcher_impl::get_service_interface_description() const
{
    return Service_interface_description(
        static_cast<std::uint32_t>(m_interface_description.load(std::memory_order_acquire)));
}

void Service_dispatcher_impl::set_identity(const oz::com::Identity& identity)
{
    // Behind the start posted after it, and read where the connection is made.
    post_event_operation([identity](Service_dispatcher_impl& self) { self.m_identity = identity; });
}

oz::com::Identity Service_dispatcher_impl::consumer_identity() const { return m_identity; }

void Service_dispatcher_impl::set_thread_safe_client() { m_thread_safe_client.store(true, std::memory_order_release); }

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

void Service_dispatcher_impl::update_direct_calls()
{
    Method_call_handler handler;
    if (offered_and_connected()) {
        handler = m_any_thread_handler;
    }
    {
        std::unique_lock lock(m_direct_mutex);
        std::swap(m_direct_handler, handler);
        m_direct_caller = m_caller;
    }
    // The replaced handler goes after the lock is released.
}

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
    m_taking_replies->store(m_registration != nullptr, std::memory_order_release);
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
    m_taking_replies->store(false, std::memory_order_release);
    auto connection = std::move(m_connection);
    m_any_thread_handler = nullptr;
    m_offered = false;
    update_direct_calls();
    connection.reset();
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
    m_any_thread_handler = nullptr;
    update_direct_calls();
    previous.reset();
    if (!m_connection) {
        m_caller = {};
        return;
    }
    m_caller = m_connection->caller();
    m_any_thread_handler = m_connection->get_any_thread_method_call_handler();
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
    // Open before the client hears of the offer, so its first call may use it.
    update_direct_calls();
    m_client.service_state_changed(Service_state::offered, m_serialization_type);
}

void Service_dispatcher_impl::stop_offer()
{
    m_offered = false;
    update_direct_calls();
    m_client.service_state_changed(Service_state::not_offered, no_serialization_type);
}

void Service_dispatcher_impl::disconnect_service()
{
    // The registration stays: the next offer of the instance connects again.
    auto connection = std::move(m_connection);
    m_any_thread_handler = nullptr;
    update_direct_calls();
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
        return oz::com::completed_future(std::shared_ptr<nx::com::runtime::Method_call>());
    }
    // On the worker itself the call waits for its turn as before: a caller
    // there may be inside the connector's own work. A thread-safe client
    // calls from outside it, so its call goes on at once unless earlier
    // ones still wait.
    if (m_executor->running_in_this_thread()) {
        if (m_thread_safe_client.load(std::memory_order_acquire) &&
            m_posted_calls.load(std::memory_order_acquire) == 0) {
            return oz::com::completed_future(call_on_worker(method_id, std::move(payload), std::move(reply)));
        }
    } else {
        std::shared_lock lock(m_direct_mutex);
        if (m_direct_handler && m_posted_calls.load(std::memory_order_acquire) == 0) {
            return oz::com::completed_future(
                start_call(m_direct_handler, m_direct_caller, method_id, std::move(payload), std::move(reply), true));
        }
    }
    // An executor that runs a task inside post() would run this one at once
    // too: the call goes on here, without a task and a promise.
    if (m_executor->runs_tasks_inline()) {
        return oz::com::completed_future(call_on_worker(method_id, std::move(payload), std::move(reply)));
    }
    auto promise = std::make_shared<nx::com::Promise<std::shared_ptr<nx::com::runtime::Method_call>>>();
    auto future = promise->get_future();
    m_posted_calls.fetch_add(1, std::memory_order_acq_rel);
    m_executor->post([weak_self = weak_from_this(), promise, method_id, payload = std::move(payload),
                      reply = std::move(reply)]() mutable {
        if (auto self = weak_self.lock()) {
            self->call_method_impl(promise, method_id, std::move(payload), std::move(reply));
            self->m_posted_calls.fetch_sub(1, std::memory_order_acq_rel);
        }
    });
    return future;
}

void Service_dispatcher_impl::call_method_impl(const Call_promise_ptr& promise, std::uint16_t method_id,
                                               nx::com::runtime::Serialized_payload payload, Reply_handler reply)
{
    promise->set_value(call_on_worker(method_id, std::move(payload), std::move(reply)));
}

std::shared_ptr<nx::com::runtime::Method_call>
Service_dispatcher_impl::call_on_worker(std::uint16_t method_id, nx::com::runtime::Serialized_payload payload,
                                        Reply_handler&& reply)
{
    Method_call_handler handler;
    if (offered_and_connected()) {
        handler = m_connection->get_method_call_handler();
    }
    // A provider that takes calls on any thread lets go of them on any
    // thread too: its calls need no trip back to this thread when released.
    const bool released_anywhere = handler && m_any_thread_handler;
    // A provider without a handler (its method dispatcher stopped while the
    // withdrawal is still on its way) cannot take the call either.
    if (!handler) {
        handler = get_invalid_method_call_handler();
    }
    return start_call(handler, m_caller, method_id, std::move(payload), std::move(reply), released_anywhere);
}

std::shared_ptr<nx::com::runtime::Method_call>
Service_dispatcher_impl::start_call(const Method_call_handler& handler, const Caller& caller, std::uint16_t method_id,
                                    nx::com::runtime::Serialized_payload payload, Reply_handler&& reply,
                                    bool released_anywhere)
{
    Reply_handler wrapper;
    std::weak_ptr<Reply_guard> guard_of_call;
    if (reply) {
        auto guard = nx::com::make_recycled<Call_reply>(
            weak_from_this(), m_executor, std::move(reply),
            m_thread_safe_client.load(std::memory_order_acquire) ? m_taking_replies : nullptr);
        guard_of_call = guard;
        wrapper = [guard = std::move(guard)](std::uint8_t code, nx::com::runtime::Serialized_payload result) {
            guard->answer(code, std::move(result));
        };
    }
    std::shared_ptr<nx::com::runtime::Method_call> call;
    {
        const Handing_on handing_on;
        const Current_caller_scope calling(&caller);
        call = handler(method_id, std::move(payload), std::move(wrapper));
    }
    return nx::com::make_recycled<Method_call_handle_post_destruction>(
        released_anywhere ? nullptr : m_executor, std::move(call), std::move(guard_of_call));
}

} // namespace oz::com::connector
