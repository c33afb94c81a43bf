/*
 * Carries calls, replies and events between a local connector and a service instance offered by
 * another process. start sends a connect request, connect_result builds a dispatcher and starts
 * it, and only when that start completes does connected store the provider's handle, which is what
 * makes the service count as started. Outgoing calls take an entry in a table of pending calls and
 * are matched to their replies by a 16-bit id. m_mutex guards the handle, dispatcher, generation
 * and table, while the gate keeps the object alive for callers on other threads. Reply functions
 * are moved out under m_mutex and run after it is released.
 */
#include "required_service.h"

#include <algorithm>
#include <utility>

#include "ipc_incidents.h"
#include "nx/com/recycling_allocator.h"
#include "oz/com/connector/client_dispatcher.h"
#include "oz/com/connector/client_dispatcher_factory.h"
#include "oz/com/exceptions.h"
#include "oz/com/service/logging/logger.h"
#include "oz/com/service/rpc/connection.h"
#include "protocol.h"
#include "required_service_connection.h"
#include "oz/com/completed_future.h"

namespace oz::com::bridge::ipc {

using nx::com::runtime::Event_state;
using nx::com::runtime::Serialized_payload;
using oz::com::connector::Reply_handler;

Method_call_allocation::~Method_call_allocation()
{
    // Most calls end answered: neither the gate nor the service's lock is
    // needed then, as the table no longer names the call.
    if (m_answered.load(std::memory_order_acquire)) {
        return;
    }
    // The gate pointer is declared before the lock, so the mutex is unlocked before the last
    // reference to it can go. The shared lock holds off the service's destructor while cancel
    // runs; a service that has already ended leaves nothing to withdraw.
    if (const auto gate = m_gate.lock()) {
        std::shared_lock lock(gate->mutex);
        if (gate->service != nullptr) {
            gate->service->cancel(*this);
        }
    }
}

// m_name is built from the members, not from the parameters, which have been moved from by then.
// That relies on the header declaring m_service_id and m_instance_id ahead of m_name, because
// members are initialized in declaration order.
Required_service::Required_service(Required_service_connection& connection, nx::com::runtime::Service_id service_id,
                                   nx::com::runtime::Instance_id instance_id, std::uint16_t registration_id,
                                   std::vector<std::uint32_t> event_serialization_types, std::uint16_t local_handle,
                                   std::shared_ptr<oz::com::service::logging::Logger> logger)
    : m_logger(std::move(logger)), m_service_id(std::move(service_id)), m_instance_id(std::move(instance_id)),
      m_name(m_service_id.to_string() + " / " + m_instance_id.to_string()), m_registration_id(registration_id),
      m_event_serialization_types(std::move(event_serialization_types)), m_local_handle(local_handle),
      m_connection(connection), m_remote_handle(protocol::no_handle),
      m_anchor(std::make_shared<Required_service*>(this)), m_gate(std::make_shared<Required_service_gate>())
{
    m_gate->service = this;
}

Required_service::~Required_service()
{
    {
        // The exclusive lock is granted only once every shared holder has left, so no caller that
        // came through the gate is still inside when the members go. The destroying thread must
        // not hold the gate itself, or it would wait for itself.
        std::unique_lock lock(m_gate->mutex);
        m_gate->service = nullptr;
    }
    // Calls still held by their callers become inert; no reply function runs.
    m_anchor.reset();
}

void Required_service::send(std::uint16_t method_id, std::vector<unsigned char> payload)
{
    m_connection.rpc().invoke_impl(method_id, std::move(payload));
}

template <typename Message>
void Required_service::send_message(std::uint16_t method_id, const Message& message)
{
    protocol::send(m_connection.rpc(), method_id, message);
}

bool Required_service::is_started() const
{
    std::lock_guard lock(m_mutex);
    return m_remote_handle != protocol::no_handle;
}

// Tests the handle rather than the dispatcher, because m_dispatcher is set before its start has
// completed and stays set after a stop. The returned copy keeps the dispatcher alive for the
// caller once the lock is gone, even if a new connect result replaces it.
std::shared_ptr<oz::com::connector::Gateway_client_dispatcher> Required_service::started_dispatcher() const
{
    std::lock_guard lock(m_mutex);
    return m_remote_handle != protocol::no_handle ? m_dispatcher : nullptr;
}

// Only asks for the connection. Until connected has run, calls are refused and incoming events are
// dropped.
void Required_service::start()
{
    m_logger->log(incidents::required_service_start, m_name);
    send(protocol::connect,
         protocol::encode(protocol::Connect{protocol::no_handle,
                                            m_local_handle,
                                            m_service_id.to_string(),
                                            m_instance_id.to_string(),
                                            m_registration_id,
                                            {m_event_serialization_types.begin(), m_event_serialization_types.end()}}));
    m_logger->log(incidents::required_connect_started, m_name);
}

void Required_service::connect_result(std::uint16_t provider_handle, const std::uint32_t& serialization_type,
                                      const oz::com::connector::Service_interface_description& description)
{
    const auto factory = m_connection.get_client_dispatcher_factory();
    if (!factory) {
        // The connector is going away; the service stays not started.
        return;
    }
    auto dispatcher = factory->create_gateway_client_dispatcher(*this, m_service_id, m_instance_id,
                                                                {serialization_type}, description);
    dispatcher->set_identity(m_connection.remote_identity());
    // Declared outside the locked block so that the replaced dispatcher is released without
    // m_mutex. The mutex is not recursive, so a destructor that came back into this service would
    // otherwise block.
    std::shared_ptr<oz::com::connector::Gateway_client_dispatcher> previous;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(m_mutex);
        previous = std::exchange(m_dispatcher, dispatcher);
        // Each connect result gets its own number, and stop advances it too. If this one gets 3
        // and a stop makes it 4 before start_local completes, connected(3, handle) sees the
        // mismatch and leaves the handle alone.
        generation = ++m_generation;
    }
    previous.reset();
    auto started = dispatcher->start_local();
    (void)started.then([anchor = std::weak_ptr<Required_service*>(m_anchor), generation,
                        provider_handle](nx::com::Future<void>&& result) {
        const auto self = anchor.lock();
        if (!self) {
            return;
        }
        try {
            // get rethrows a failed start. Whatever the exception, connected is skipped and the
            // provider's handle is not stored; only an invalid argument is logged.
            result.get();
        } catch (const oz::com::Invalid_argument_exception& failure) {
            (*self)->m_logger->log(incidents::creating_instance_failed,
                                   std::string(failure.what()) + " " + (*self)->m_name);
            return;
        } catch (...) {
            return;
        }
        (*self)->connected(generation, provider_handle);
    });
}

void Required_service::connected(std::uint64_t generation, std::uint16_t provider_handle)
{
    {
        std::lock_guard lock(m_mutex);
        // A newer connect result or a stop came in meanwhile: this start is stale.
        if (generation != m_generation) {
            return;
        }
        m_remote_handle = provider_handle;
    }
    m_logger->log(incidents::required_connect_done, m_name);
}

nx::com::Future<void> Required_service::stop()
{
    m_logger->log(incidents::required_service_stop, m_name);
    std::vector<Reply_handler> replies;
    std::shared_ptr<oz::com::connector::Gateway_client_dispatcher> dispatcher;
    {
        // One lock for both: a caller on its own thread that still saw the
        // service started has its call in the table by now, so it is ended
        // here; one that comes later finds the service stopped.
        std::lock_guard lock(m_mutex);
        replies = take_pending_replies();
        m_remote_handle = protocol::no_handle;
        ++m_generation;
        // The dispatcher is copied, not cleared: it stays in m_dispatcher until the next connect
        // result replaces it. From here on the missing handle is what marks the service as
        // stopped.
        dispatcher = m_dispatcher;
    }
    // The replies run without m_mutex, so one that makes a new call does not block; it finds the
    // service stopped and gets null back.
    for (auto& reply : replies) {
        reply(protocol::return_code_aborted, Serialized_payload{});
    }
    if (dispatcher) {
        return dispatcher->stop();
    }
    return oz::com::completed_future();
}

// Locking the anchor keeps only the stored pointer alive, not the service. This handler therefore
// must not run while another thread destroys the service; the any-thread variant covers that case.
oz::com::connector::Method_call_handler Required_service::get_method_call_handler()
{
    return [anchor = std::weak_ptr<Required_service*>(m_anchor)](
               std::uint16_t method_id, Serialized_payload payload,
               Reply_handler&& reply) -> std::shared_ptr<nx::com::runtime::Method_call> {
        if (const auto self = anchor.lock()) {
            return (*self)->call_method(method_id, std::move(payload), std::move(reply));
        }
        return nullptr;
    };
}

oz::com::connector::Method_call_handler Required_service::get_any_thread_method_call_handler()
{
    // Everything a call touches is locked (the pending table here, the
    // outbox in the RPC connection); only this object's end needs the gate.
    return [gate = std::weak_ptr<Required_service_gate>(m_gate)](
               std::uint16_t method_id, Serialized_payload payload,
               Reply_handler&& reply) -> std::shared_ptr<nx::com::runtime::Method_call> {
        if (const auto held = gate.lock()) {
            // Held for the whole of call_method, including the send, so the destructor waits for
            // it. Being shared, it lets several callers in at once; they take turns only on
            // m_mutex.
            std::shared_lock lock(held->mutex);
            if (held->service != nullptr) {
                return held->service->call_method(method_id, std::move(payload), std::move(reply));
            }
        }
        Reply_handler dropped = std::move(reply);
        return nullptr;
    };
}

// Null is returned in three cases: the service is not started, the call wants no reply, or all
// 65536 ids are pending. Only in the last case is the reply function run, with the aborted code.
// Otherwise the caller owns the returned call, and releasing it early withdraws it.
std::shared_ptr<nx::com::runtime::Method_call>
Required_service::call_method(std::uint16_t method_id, Serialized_payload payload, Reply_handler&& reply)
{
    std::unique_lock lock(m_mutex);
    if (m_remote_handle == protocol::no_handle) {
        // Unlocked first because destroying the reply function also destroys what it captured. If
        // that included another pending call, its release would enter cancel and take m_mutex
        // again.
        lock.unlock();
        // Calls are not queued: the reply function is released uncalled.
        Reply_handler dropped = std::move(reply);
        return nullptr;
    }
    const std::uint16_t remote = m_remote_handle;
    if (!reply) {
        lock.unlock();
        send_message(protocol::call_method_no_reply,
                     protocol::Call_method_no_reply{remote, method_id, std::move(payload)});
        return nullptr;
    }

    // One pass under the lock, which every caller and the I/O thread take
    // per call: the first free entry, and whether the counter's id is
    // still pending.
    std::size_t index = m_pending_calls.size();
    bool counter_pending = false;
    // index starts at the table size, meaning no free entry. With three entries of which the
    // second and third are free, it goes from 3 to 1 and stays at 1. Reusing entries keeps the
    // table no longer than the largest number pending at once.
    for (std::size_t i = 0; i < m_pending_calls.size(); ++i) {
        const auto& entry = m_pending_calls[i];
        if (!entry.used) {
            index = std::min(index, i);
        } else if (entry.call_id == m_call_counter) {
            counter_pending = true;
        }
    }
    // After a wrap the counter may reach an id that is still pending; two
    // calls under one id would take each other's reply.
    if (counter_pending) {
        std::uint32_t tries = 0;
        auto pending = [this](std::uint16_t id) {
            for (const auto& entry : m_pending_calls) {
                if (entry.used && entry.call_id == id) {
                    return true;
                }
            }
            return false;
        };
        // With ids 5 and 6 pending and the counter at 5, two steps reach 7. If every id is
        // pending, tries ends at 65536 with the counter back where it began. tries is wider than
        // 16 bits because it has to exceed 0xFFFF.
        while (pending(m_call_counter) && tries <= 0xFFFFu) {
            ++m_call_counter;
            ++tries;
        }
        if (tries > 0xFFFFu) {
            lock.unlock();
            reply(protocol::return_code_aborted, Serialized_payload{});
            return nullptr;
        }
    }
    const std::uint16_t call_id = m_call_counter++;

    if (index == m_pending_calls.size()) {
        m_pending_calls.emplace_back();
    }
    auto call = nx::com::make_recycled<Method_call_allocation>(std::move(reply), m_gate, method_id, call_id, index);
    // The entry is filled before the lock is released and the message sent, since the reply may
    // reach the I/O thread at once. An id not yet in the table would be logged as invalid and its
    // reply lost.
    m_pending_calls[index].used = true;
    m_pending_calls[index].call_id = call_id;
    m_pending_calls[index].call = call.get();
    lock.unlock();

    send_message(protocol::call_method, protocol::Call_method{remote, method_id, call_id, std::move(payload)});
    return call;
}

void Required_service::cancel(Method_call_allocation& call)
{
    std::unique_lock lock(m_mutex);
    // The entry may be another call's by now: freed by the reply, then
    // taken again.
    if (call.m_entry < m_pending_calls.size() && m_pending_calls[call.m_entry].call == &call) {
        m_pending_calls[call.m_entry].call = nullptr;
    }
    // An empty reply function means a reply or an abort got in between the destructor's check of
    // m_answered and this lock, so there is nothing to withdraw.
    if (!call.m_reply) {
        return;
    }
    call.m_reply = nullptr;
    // The entry stays until the provider's answer (254, or the reply that
    // crossed the cancel) frees it.
    const std::uint16_t remote = m_remote_handle;
    lock.unlock();
    if (remote == protocol::no_handle) {
        m_logger->log(incidents::required_cancel_on_stopped, m_name);
        return;
    }
    send(protocol::cancel_method_call,
         protocol::encode(protocol::Cancel_method_call{remote, call.m_method_id, call.m_call_id}));
}

// Matches by call id alone. A cancelled call still has its entry but no call pointer, so its
// answer just frees the entry and the id, and no reply function runs.
void Required_service::method_reply(std::uint16_t /*method_id*/, std::uint16_t call_id, std::uint8_t return_code,
                                    Serialized_payload payload)
{
    Reply_handler reply;
    {
        std::lock_guard lock(m_mutex);
        Method_call_entry* found = nullptr;
        for (auto& entry : m_pending_calls) {
            if (entry.used && entry.call_id == call_id) {
                found = &entry;
                break;
            }
        }
        if (found == nullptr) {
            m_logger->log(incidents::required_reply_handle_invalid, std::to_string(call_id));
            return;
        }
        found->used = false;
        if (found->call != nullptr) {
            reply = std::move(found->call->m_reply);
            // Cleared explicitly because a moved-from function object need not test as empty, and
            // cancel relies on that test.
            found->call->m_reply = nullptr;
            // This must be the last access to the call. Once another thread reads true, its
            // release skips every lock and the storage may go at once; only the entry may be
            // touched afterwards.
            found->call->m_answered.store(true, std::memory_order_release);
            found->call = nullptr;
        }
    }
    if (reply) {
        reply(return_code, std::move(payload));
    }
}

// Entries are marked free but never erased, so the index each call keeps stays within the table.
// Cancelled calls lose their entries here too, without adding a reply.
std::vector<Reply_handler> Required_service::take_pending_replies()
{
    std::vector<Reply_handler> replies;
    for (auto& entry : m_pending_calls) {
        if (!entry.used) {
            continue;
        }
        entry.used = false;
        if (entry.call != nullptr) {
            if (entry.call->m_reply) {
                replies.push_back(std::move(entry.call->m_reply));
                entry.call->m_reply = nullptr;
            }
            entry.call->m_answered.store(true, std::memory_order_release);
        }
        entry.call = nullptr;
    }
    return replies;
}

void Required_service::abort_pending_method_calls()
{
    std::vector<Reply_handler> replies;
    {
        std::lock_guard lock(m_mutex);
        replies = take_pending_replies();
    }
    // All replies were taken before the first one runs, so a new call made from inside a reply is
    // not aborted by this pass. The service stays started.
    for (auto& reply : replies) {
        reply(protocol::return_code_aborted, Serialized_payload{});
    }
}

void Required_service::start_offer()
{
    if (const auto dispatcher = started_dispatcher()) {
        dispatcher->start_offer();
    }
}

// Waiting callers get their aborted replies before the dispatcher hears that the offer ended. The
// handle is kept, so a later start_offer works without a new connect.
void Required_service::stop_offer()
{
    if (const auto dispatcher = started_dispatcher()) {
        abort_pending_method_calls();
        dispatcher->stop_offer();
    }
}

// An event that arrives before the start has completed, or after a stop, is dropped and not stored
// for later.
void Required_service::update_event(std::uint16_t event_id, Serialized_payload payload)
{
    if (const auto dispatcher = started_dispatcher()) {
        dispatcher->update_event(event_id, {std::move(payload)});
    }
}

void Required_service::update_requested_event(std::uint16_t event_id, Serialized_payload payload)
{
    if (const auto dispatcher = started_dispatcher()) {
        dispatcher->update_requested_event(event_id, {std::move(payload)});
    }
}

void Required_service::update_event_subscription_state(std::uint16_t event_id, Event_state state)
{
    if (const auto dispatcher = started_dispatcher()) {
        dispatcher->update_event_subscription_state(event_id, state);
    }
}

// Always returns not_subscribed, even after sending the request; the real state comes in through
// update_event_subscription_state. Any state other than subscribed is sent as an unsubscribe.
Event_state Required_service::event_subscription_changed(std::uint16_t event_id, Event_state state)
{
    std::shared_ptr<oz::com::connector::Gateway_client_dispatcher> dispatcher;
    std::uint16_t remote = protocol::no_handle;
    {
        std::lock_guard lock(m_mutex);
        remote = m_remote_handle;
        dispatcher = m_dispatcher;
    }
    if (remote == protocol::no_handle || !dispatcher) {
        return Event_state::not_subscribed;
    }
    if (state == Event_state::subscribed) {
        const bool update = dispatcher->event_update_on_subscription_requested(event_id);
        send(protocol::subscribe_event, protocol::encode(protocol::Subscribe_event{remote, event_id, update}));
    } else {
        send(protocol::unsubscribe_event, protocol::encode(protocol::Event_request{remote, event_id}));
    }
    // The provider confirms with its own message.
    return Event_state::not_subscribed;
}

// The result is empty whether or not a request was sent, so callers cannot tell from it that the
// service is stopped.
std::vector<Serialized_payload> Required_service::request_event_update(std::uint16_t event_id)
{
    std::uint16_t remote = protocol::no_handle;
    {
        std::lock_guard lock(m_mutex);
        remote = m_remote_handle;
    }
    if (remote != protocol::no_handle) {
        send(protocol::request_event_update, protocol::encode(protocol::Event_request{remote, event_id}));
    }
    // The value arrives later as update_requested_event.
    return {};
}

// Has no effect: the types offered to the provider are the ones given to the constructor, which
// start sends for the whole service.
void Required_service::set_event_serialization_types(std::uint16_t /*event_id*/,
                                                     const std::vector<std::uint32_t>& /*types*/)
{}

} // namespace oz::com::bridge::ipc
