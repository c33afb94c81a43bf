/*
 * Puts an access decision in front of starting, calling methods and subscribing, and keeps the
 * operations of each event in request order while decisions are outstanding. Operations with an id
 * have it checked on the caller's thread; the rest happens in executor tasks, which ask
 * check_policy and get the answer back through carry as a further task. That task calls the
 * wrapped dispatcher's matching _impl method or drops the operation. Each question remembers the
 * m_round it was asked in, and stop raises m_round, which voids older answers. The identity,
 * round, tickets and event queues are touched on the executor's thread only and so need no lock.
 */
#include "access_controlled_service_dispatcher.h"

#include <string>
#include <utility>

#include "nx/com/runtime/futures.h"
#include "oz/com/completed_future.h"
#include "oz/com/exceptions.h"
#include "oz/com/service/logging/logger.h"
#include "oz/com/task_executor.h"
#include "service_dispatcher_impl.h"

namespace oz::com::connector {

namespace {

using oz::com::service::iam::Operation;
using oz::com::service::iam::Policy_decision;
using oz::com::service::logging::Incident;

// The first four are handed to check_id along with the id and its bound; the last is logged by
// room_for_one_more.
constexpr Incident incident_subscribe{0x0001, "subscribe_event: invalid id!"};
constexpr Incident incident_unsubscribe{0x0101, "unsubscribe_event: invalid id!"};
constexpr Incident incident_request_update{0x0201, "request_event_update: invalid id!"};
constexpr Incident incident_call_method{0x0301, "call_method: invalid id!"};
constexpr Incident incident_too_many_held{0x0701, "event operation refused: too many held back!"};

// The what() text of the exception that a refused start puts into its future. Refused calls carry
// no text, as their promise is just released.
constexpr const char* denied_text = "iam::Policy_decision::denied";

} // namespace

// Nothing may be posted or asked from here: until a shared_ptr owns the object, weak_from_this is
// empty and the task would do nothing.
Service_dispatcher_iam_impl::Service_dispatcher_iam_impl(std::shared_ptr<Service_dispatcher_impl> dispatcher,
                                                         std::shared_ptr<oz::com::service::iam::Component> iam,
                                                         std::shared_ptr<oz::com::Task_executor> executor,
                                                         std::shared_ptr<oz::com::service::logging::Logger> logger)
    : m_dispatcher(std::move(dispatcher)), m_iam(std::move(iam)), m_executor(std::move(executor)),
      m_logger(std::move(logger))
{}

// Operations still held back are dropped without running.
Service_dispatcher_iam_impl::~Service_dispatcher_iam_impl() = default;

// The caller gets no share in the ownership, so it has to lock the result and be ready for it to
// have expired.
std::weak_ptr<Service_dispatcher_impl> Service_dispatcher_iam_impl::get_weak_sd() const { return m_dispatcher; }

Service_interface_description Service_dispatcher_iam_impl::get_service_interface_description() const
{
    // Also used by the id checks below, so it runs on the callers' threads and not just on the
    // executor's.
    return m_dispatcher->get_service_interface_description();
}

// Runs the task on the executor's thread with a reference to this wrapper. Only a weak pointer
// travels along, so a queued task does not keep the wrapper alive. If the last owner lets go
// first, the task is destroyed without running, and a promise held by it alone breaks, which wakes
// the waiting future.
template <typename Task>
void Service_dispatcher_iam_impl::post_to_self(Task&& task)
{
    m_executor->post([weak_self = weak_from_this(), task = std::forward<Task>(task)]() mutable {
        if (const auto self = weak_self.lock()) {
            task(*self);
        }
    });
}

template <typename Handler>
oz::com::service::iam::Decision_callback Service_dispatcher_iam_impl::carry(Handler&& handler)
{
    // The access-control component may answer on a thread of its own, or at
    // once inside check_policy; either way the decision runs as a task of
    // its own on the executor's thread.
    return [weak_self = weak_from_this(), weak_executor = std::weak_ptr<oz::com::Task_executor>(m_executor),
            handler = std::forward<Handler>(handler)](Policy_decision decision) mutable {
        // The answer may come after the wrapper and the executor are gone. The callback holds both
        // weakly, so an open question keeps neither alive.
        const auto executor = weak_executor.lock();
        if (!executor) {
            return;
        }
        // Moving the handler out makes the callback good for a single answer. In return, payloads
        // and promises captured by the handler travel on without a copy.
        executor->post([weak_self, decision, handler = std::move(handler)]() mutable {
            if (const auto self = weak_self.lock()) {
                handler(*self, decision);
            }
        });
    };
}

void Service_dispatcher_iam_impl::set_identity(const oz::com::Identity& identity)
{
    // Posted so that it takes its place among the other operations: a start requested before this
    // call is asked with the old identity, one requested after it with the new.
    post_to_self([identity](Service_dispatcher_iam_impl& self) { self.m_identity = identity; });
    // The provider is told it with each call too.
    m_dispatcher->set_identity(identity);
}

void Service_dispatcher_iam_impl::set_thread_safe_client() { m_dispatcher->set_thread_safe_client(); }

// --- lifecycle ---------------------------------------------------------------

nx::com::Future<void> Service_dispatcher_iam_impl::start()
{
    // Shared because it passes through a posted task and then a decision callback, which has to be
    // copyable. The future stays pending until the decision is in.
    auto promise = std::make_shared<nx::com::Promise<void>>();
    auto future = promise->get_future();
    post_to_self([promise](Service_dispatcher_iam_impl& self) { self.ask_for_start(promise); });
    return future;
}

void Service_dispatcher_iam_impl::ask_for_start(const Promise_ptr& promise)
{
    // Using the service as a whole has no method or event to name, hence operation id 0. The round
    // is captured now, so start_decided can tell whether a stop came in between.
    m_iam->check_policy(m_identity, m_dispatcher->get_service_id(), Operation::use_service, 0,
                        carry([promise, round = m_round](Service_dispatcher_iam_impl& self, Policy_decision decision) {
                            self.start_decided(promise, round, decision);
                        }));
}

void Service_dispatcher_iam_impl::start_decided(const Promise_ptr& promise, std::uint64_t round,
                                                Policy_decision decision)
{
    // Looked at before the decision itself, so a stop wins over a denial too. A start asked in
    // round 0 and then stopped comes back with round 0 while m_round is 1, and fails as an illegal
    // state whatever the answer was.
    if (round != m_round) {
        // The owner stopped after asking; it may already have released the
        // client, which must not be registered again.
        promise->set_exception(
            std::make_exception_ptr(oz::com::Illegal_state_exception("start: stopped before access was decided")));
        return;
    }
    // Compared against allowed rather than denied, so an error in deciding refuses the start as
    // well.
    if (decision != Policy_decision::allowed) {
        promise->set_exception(std::make_exception_ptr(oz::com::Invalid_argument_exception(denied_text)));
        return;
    }
    // The promise is handed on with the start; from here its completion is up to the wrapped
    // dispatcher.
    m_dispatcher->start_impl(promise);
}

nx::com::Future<void> Service_dispatcher_iam_impl::stop()
{
    // Posted ahead of the dispatcher's own stop, so no decision on an earlier
    // question can act after it.
    post_to_self([](Service_dispatcher_iam_impl& self) { ++self.m_round; });
    return m_dispatcher->stop();
}

// --- method calls ------------------------------------------------------------

nx::com::Future<std::shared_ptr<nx::com::runtime::Method_call>>
Service_dispatcher_iam_impl::call_method(std::uint16_t method_id, nx::com::runtime::Serialized_payload payload,
                                         Reply_handler&& reply)
{
    // The bound itself is not a valid id: with a bound of 2, ids 0 and 1 pass and 2 is refused. A
    // refused id gets a future that is already complete and holds a null pointer; no question is
    // asked and the reply handler is not called.
    if (!m_dispatcher->check_id(method_id, get_service_interface_description().method_id_bound, incident_call_method)) {
        return oz::com::completed_future(std::shared_ptr<nx::com::runtime::Method_call>());
    }
    auto promise = std::make_shared<nx::com::Promise<std::shared_ptr<nx::com::runtime::Method_call>>>();
    auto future = promise->get_future();
    post_to_self([promise, method_id, payload = std::move(payload),
                  reply = std::move(reply)](Service_dispatcher_iam_impl& self) mutable {
        self.ask_for_call(promise, method_id, std::move(payload), std::move(reply));
    });
    return future;
}

void Service_dispatcher_iam_impl::ask_for_call(const Call_promise_ptr& promise, std::uint16_t method_id,
                                               nx::com::runtime::Serialized_payload payload, Reply_handler reply)
{
    // Every call is decided on its own; calls reach the provider in the order
    // their allowed decisions arrive. A refused call releases the promise, so
    // its future fails as a broken promise and the reply handler never runs.
    // The decision callback is copyable; the reply handler is not.
    auto held_reply = std::make_shared<Reply_handler>(std::move(reply));
    m_iam->check_policy(m_identity, m_dispatcher->get_service_id(), Operation::call_method, method_id,
                        carry([promise, method_id, payload = std::move(payload), reply = std::move(held_reply),
                               round = m_round](Service_dispatcher_iam_impl& self, Policy_decision decision) mutable {
                            // A call asked before a stop is dropped even if the dispatcher has
                            // been started again since, because m_round only goes up.
                            if (decision != Policy_decision::allowed || round != self.m_round) {
                                return;
                            }
                            self.m_dispatcher->call_method_impl(promise, method_id, std::move(payload),
                                                                std::move(*reply));
                        }));
}

// --- events ------------------------------------------------------------------

void Service_dispatcher_iam_impl::subscribe_event(std::uint16_t event_id, bool update_on_subscription)
{
    // Checked before posting, so an invalid id neither gets a queue in m_pending_operations nor
    // raises a question.
    if (!m_dispatcher->check_id(event_id, get_service_interface_description().event_id_bound, incident_subscribe)) {
        return;
    }
    post_to_self([event_id, update_on_subscription](Service_dispatcher_iam_impl& self) {
        self.ask_for_subscription(event_id, update_on_subscription);
    });
}

void Service_dispatcher_iam_impl::unsubscribe_event(std::uint16_t event_id)
{
    if (!m_dispatcher->check_id(event_id, get_service_interface_description().event_id_bound, incident_unsubscribe)) {
        return;
    }
    post_to_self([event_id](Service_dispatcher_iam_impl& self) { self.hold_or_pass(event_id, Kind::unsubscribe); });
}

void Service_dispatcher_iam_impl::request_event_update(std::uint16_t event_id)
{
    if (!m_dispatcher->check_id(event_id, get_service_interface_description().event_id_bound,
                                incident_request_update)) {
        return;
    }
    post_to_self([event_id](Service_dispatcher_iam_impl& self) { self.hold_or_pass(event_id, Kind::request_update); });
}

bool Service_dispatcher_iam_impl::room_for_one_more(std::uint16_t event_id, const Event_operations& operations,
                                                    const char* operation) const
{
    // Both ways of waiting share one limit: 60 held entries and 4 early update requests make 64
    // and leave no room. Callers add their one entry only after true, so the sum stays within the
    // limit.
    if (operations.held.size() + operations.updates_before_subscription < max_held_operations) {
        return true;
    }
    m_logger->log(incident_too_many_held,
                  std::string("operation=") + operation + " id=" + std::to_string(event_id) +
                      " service=" + m_dispatcher->get_service_id());
    return false;
}

void Service_dispatcher_iam_impl::ask_for_subscription(std::uint16_t event_id, bool update_on_subscription)
{
    auto& operations = m_pending_operations[event_id];
    // Set ahead of the room check and never taken back. Even a refused subscription thus ends the
    // phase in which hold_or_pass sets update requests aside.
    operations.subscription_requested = true;
    if (!room_for_one_more(event_id, operations, "subscribe_event")) {
        // Refused like a denied subscription.
        return;
    }
    // Unique across events and rounds. The first ticket is 1, so the 0 in entries of other kinds
    // matches no question.
    const auto ticket = ++m_next_ticket;
    Held_operation subscription{Kind::subscribe, update_on_subscription, ticket, Decision::outstanding};
    // Queued before the question is asked, so the decision finds its entry and later operations of
    // the event line up behind it.
    operations.held.push_back(subscription);
    m_iam->check_policy(
        m_identity, m_dispatcher->get_service_id(), Operation::subscribe_event, event_id,
        carry([event_id, ticket, round = m_round](Service_dispatcher_iam_impl& self, Policy_decision decision) {
            self.subscription_decided(event_id, ticket, round, decision);
        }));
}

void Service_dispatcher_iam_impl::subscription_decided(std::uint16_t event_id, std::uint64_t ticket,
                                                       std::uint64_t round, Policy_decision decision)
{
    const auto operations = m_pending_operations.find(event_id);
    if (operations == m_pending_operations.end()) {
        return;
    }
    // Decisions may arrive in any order, so the entry is found by its ticket and only marked here.
    // With tickets 5 and 6 queued and 6 allowed first, 6 is marked but nothing runs until 5 is
    // decided. A void decision has to mark its entry too, or the operations behind it would wait
    // forever.
    for (auto& held : operations->second.held) {
        if (held.kind == Kind::subscribe && held.ticket == ticket) {
            // A decision that arrives after a later stop is void.
            held.decision =
                decision == Policy_decision::allowed && round == m_round ? Decision::allowed : Decision::refused;
            break;
        }
    }
    // Needed after a refusal as well: the refused entry has to leave the front before anything
    // behind it can move.
    execute_pending_calls(event_id);
}

void Service_dispatcher_iam_impl::hold_or_pass(std::uint16_t event_id, Kind kind)
{
    auto& operations = m_pending_operations[event_id];
    if (!operations.subscription_requested) {
        if (kind == Kind::unsubscribe) {
            // Nothing is subscribed yet, so there is nothing to undo; kept back,
            // it would cancel the first subscription instead.
            m_dispatcher->unsubscribe_event_impl(event_id);
            return;
        }
        // Just counted, since requests for the same event do not differ. The count survives denied
        // subscriptions and is used up by the first allowed one.
        if (room_for_one_more(event_id, operations, "request_event_update")) {
            ++operations.updates_before_subscription;
        }
        return;
    }
    // execute_pending_calls stops only at an undecided subscription, so a queue that is not empty
    // has one at its front. An empty queue means there is nothing to overtake.
    if (operations.held.empty()) {
        if (kind == Kind::unsubscribe) {
            m_dispatcher->unsubscribe_event_impl(event_id);
        } else {
            m_dispatcher->request_event_update_impl(event_id);
        }
        return;
    }
    if (room_for_one_more(event_id, operations,
                          kind == Kind::unsubscribe ? "unsubscribe_event" : "request_event_update")) {
        operations.held.push_back(Held_operation{kind});
    }
}

void Service_dispatcher_iam_impl::execute_pending_calls(std::uint16_t event_id)
{
    auto& operations = m_pending_operations[event_id];
    // The wrapped dispatcher's operations post nothing back into this map, so
    // the queue is stable while it is worked off.
    while (!operations.held.empty()) {
        // Copied, because pop_front destroys the entry while its fields are still needed.
        const auto next = operations.held.front();
        // Holds back everything behind it, later subscriptions that are already decided included.
        if (next.kind == Kind::subscribe && next.decision == Decision::outstanding) {
            return;
        }
        operations.held.pop_front();
        switch (next.kind) {
        case Kind::subscribe:
            // A refused subscription simply leaves the queue. An unsubscription behind it is still
            // passed on, so it ends a subscription that was already standing.
            if (next.decision == Decision::allowed) {
                m_dispatcher->subscribe_event_impl(event_id, next.update_on_subscription);
                // Three early requests become three calls here, after the subscription and ahead
                // of whatever is queued behind it. The counter ends at 0, so they are passed on
                // once.
                for (; operations.updates_before_subscription > 0; --operations.updates_before_subscription) {
                    m_dispatcher->request_event_update_impl(event_id);
                }
            }
            break;
        case Kind::unsubscribe:
            m_dispatcher->unsubscribe_event_impl(event_id);
            break;
        case Kind::request_update:
            m_dispatcher->request_event_update_impl(event_id);
            break;
        }
    }
}

} // namespace oz::com::connector
