/*
 * Puts an access check in front of a dispatcher's offer and forwards the other operations to it.
 * `start_offer()` asks the access-control component on the executor, and `offer_decided()` then
 * either starts the offer or takes the dispatcher out of the registry. `m_identity` and `m_round`
 * are used in posted tasks, which have to run one after another in posting order, as there is no
 * lock. The tasks hold weak references, so the object must be owned by a `shared_ptr`, and a task
 * that outlives it does nothing.
 */
#include "access_controlled_client_dispatcher.h"

#include <utility>

#include "client_dispatcher_impl.h"
#include "oz/com/service/iam/component.h"
#include "oz/com/service/logging/logger.h"
#include "oz/com/task_executor.h"

namespace oz::com::connector {

namespace {

using oz::com::service::iam::Operation;
using oz::com::service::iam::Policy_decision;

constexpr oz::com::service::logging::Incident incident_offer_denied{0x2302, "start_offer: access denied!"};

} // namespace

Client_dispatcher_iam_impl::Client_dispatcher_iam_impl(std::shared_ptr<Client_dispatcher_impl> dispatcher,
                                                       std::shared_ptr<oz::com::service::iam::Component> iam,
                                                       std::shared_ptr<oz::com::Task_executor> executor,
                                                       std::shared_ptr<oz::com::service::logging::Logger> logger)
    : m_dispatcher(std::move(dispatcher)), m_iam(std::move(iam)), m_executor(std::move(executor)),
      m_logger(std::move(logger))
{}

Client_dispatcher_iam_impl::~Client_dispatcher_iam_impl() = default;

std::weak_ptr<Client_dispatcher_impl> Client_dispatcher_iam_impl::get_weak_cd() const { return m_dispatcher; }

nx::com::Future<void> Client_dispatcher_iam_impl::start() { return m_dispatcher->start(); }

nx::com::Future<void> Client_dispatcher_iam_impl::start_local() { return m_dispatcher->start_local(); }

nx::com::Future<void> Client_dispatcher_iam_impl::stop()
{
    // Posted ahead of the dispatcher's own stop, so no decision on an earlier
    // offer can act after it.
    end_round();
    return m_dispatcher->stop();
}

void Client_dispatcher_iam_impl::update_event(std::uint16_t event_id,
                                              std::vector<nx::com::runtime::Serialized_payload> samples)
{
    m_dispatcher->update_event(event_id, std::move(samples));
}

void Client_dispatcher_iam_impl::update_requested_event(std::uint16_t event_id,
                                                        std::vector<nx::com::runtime::Serialized_payload> samples)
{
    m_dispatcher->update_requested_event(event_id, std::move(samples));
}

void Client_dispatcher_iam_impl::update_event_subscription_state(std::uint16_t event_id,
                                                                 nx::com::runtime::Event_state state)
{
    m_dispatcher->update_event_subscription_state(event_id, state);
}

bool Client_dispatcher_iam_impl::event_update_on_subscription_requested(std::uint16_t event_id) const
{
    return m_dispatcher->event_update_on_subscription_requested(event_id);
}

// Posted like the offer, so an identity set before `start_offer()` is in place when the policy is
// asked.
void Client_dispatcher_iam_impl::set_identity(const oz::com::Identity& identity)
{
    m_executor->post([weak_self = weak_from_this(), identity] {
        if (const auto self = weak_self.lock()) {
            self->m_identity = identity;
        }
    });
}

void Client_dispatcher_iam_impl::start_offer()
{
    m_executor->post([weak_self = weak_from_this()] {
        if (const auto self = weak_self.lock()) {
            self->ask_for_offer();
        }
    });
}

void Client_dispatcher_iam_impl::stop_offer()
{
    // Ends the round before forwarding, so an answer still under way cannot start the offer again
    // after this withdrawal.
    end_round();
    m_dispatcher->stop_offer();
}

// Makes outstanding answers stale by moving the counter on. If an offer was asked for in round 3
// and then withdrawn, the counter is 4 when the answer for 3 arrives, and `offer_decided()`
// ignores it. A later `start_offer()` asks with 4 and is honoured.
void Client_dispatcher_iam_impl::end_round()
{
    m_executor->post([weak_self = weak_from_this()] {
        if (const auto self = weak_self.lock()) {
            ++self->m_round;
        }
    });
}

void Client_dispatcher_iam_impl::ask_for_offer()
{
    // The access-control component may answer on a thread of its own; the
    // answer is carried back here before it touches anything.
    m_iam->check_policy(m_identity, m_dispatcher->get_service_id().to_string(), Operation::provide_service, 0,
                        [weak_self = weak_from_this(),
                         weak_executor = std::weak_ptr<oz::com::Task_executor>(m_executor),
                         round = m_round](Policy_decision decision) {
                            const auto executor = weak_executor.lock();
                            if (!executor) {
                                return;
                            }
                            executor->post([weak_self, round, decision] {
                                if (const auto self = weak_self.lock()) {
                                    self->offer_decided(round, decision);
                                }
                            });
                        });
}

void Client_dispatcher_iam_impl::offer_decided(std::uint64_t round, Policy_decision decision)
{
    if (round != m_round) {
        // The owner withdrew or stopped after asking: the answer is stale.
        return;
    }
    // Anything other than `allowed` counts as a denial.
    if (decision == Policy_decision::allowed) {
        m_dispatcher->start_offer();
        return;
    }
    m_logger->log(incident_offer_denied, "service=" + m_dispatcher->get_service_id().to_string());
    // Without its registration the dispatcher cannot offer again.
    m_dispatcher->unregister_from_registry();
}

} // namespace oz::com::connector
