/*
 * Turns arriving samples and subscription state changes into calls of the user's handlers, run one
 * after another on a strand. Notifications only set flags under m_mutex and post a task, with at
 * most one sample task and one state task pending at a time. The tasks copy the handler under the
 * lock and call it without the lock, so a handler may itself subscribe, unsubscribe or replace
 * handlers.
 */
#include "oz/com/cpp_binding/proxy/event_impl.h"

#include "consumer_strand.h"

#include "oz/com/cpp_binding/logger.h"
#include "oz/com/deadline_guard.h"
#include "oz/com/strand.h"

namespace oz::com::cpp_binding::proxy::detail {

namespace {
constexpr std::uint64_t receive_handler_deadline_ms = 250;
} // namespace

void trace_event(const Service_info& info, oz::com::log::Generic_logger& logger, std::uint8_t level, const char* kind,
                 std::uint16_t event_id, const std::function<void(trace::Message&)>& more) noexcept
{
    trace::emit(logger, level, kind, [&](trace::Message& m) {
        trace::ids(info.service_id.to_string(), info.instance_id.to_string())(m);
        m.number("4_event_id", event_id);
        if (more) {
            more(m);
        }
    });
}

oz::com::log::Generic_logger& binding_logger() { return oz::com::cpp_binding::logger(); }

Subscriber_core::Subscriber_core(const Rport& port, std::uint16_t event_id)
    : m_port(port), m_event_id(event_id), m_strand(make_consumer_strand())
{}

Subscriber_core::~Subscriber_core() = default;

void Subscriber_core::trace_record(std::uint8_t level, const char* kind) const noexcept
{
    trace_event(m_port.get_service_info(), m_port.get_logger(), level, kind, m_event_id);
}

// Posted tasks hold a bare this, so they must have ended before the members they use are
// destroyed.
void Subscriber_core::stop_strand() noexcept
{
    try {
        // Ends once the handler that runs now returns; from inside it, at
        // once.
        m_strand->wait_until_finished();
    } catch (...) {}
}

void Subscriber_core::subscribe_core(std::uint8_t policy, std::size_t size, const std::function<void()>& reset_visible)
{
    trace_record(trace::level_info, "Event_subscribe");
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        reset_visible();
        m_cache_size = size;
        m_policy = policy;
        m_armed = true;
        // A repeated subscribe only takes over the new size and policy and arms the handler again;
        // no second request goes out.
        if (m_subscribed) {
            return;
        }
    }
    // Counted from before the request goes out: the provider may take the
    // subscription, and a sample it sends then arrive, before the request
    // returns here; marked after, that sample would count as seen.
    const auto current = total();
    m_base->internal_subscribe(this, false);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_subscribed = true;
        m_update_mark = current;
        m_handler_mark = current;
    }
    // Samples that arrived before m_subscribed was set were not due then and posted nothing, so
    // they are checked for here.
    on_event_sample();
}

void Subscriber_core::unsubscribe_core(const std::function<void()>& release_visible)
{
    trace_record(trace::level_info, "Event_unsubscribe");
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_subscribed) {
            return;
        }
        // Cleared before the request goes out, so from here on sample_due() is false and no
        // further receive handler is started.
        m_subscribed = false;
        release_visible();
        m_cache_size = 0;
        m_policy = 0;
    }
    m_base->internal_unsubscribe(this);
}

void Subscriber_core::set_receive_handler(std::function<void()> handler)
{
    std::function<void()> previous;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The old handler is destroyed after the lock is released, since its captures may run code
        // that needs m_mutex. The next functions get the same effect by declaring previous ahead
        // of the lock.
        previous = std::exchange(m_receive_handler, std::move(handler));
        m_armed = true;
    }
    on_event_sample();
}

void Subscriber_core::unset_receive_handler()
{
    std::function<void()> previous;
    std::lock_guard<std::mutex> lock(m_mutex);
    previous = std::exchange(m_receive_handler, nullptr);
}

void Subscriber_core::set_subscription_state_handler(std::function<void(Subscription_state)> handler)
{
    std::function<void(Subscription_state)> previous;
    std::lock_guard<std::mutex> lock(m_mutex);
    previous = std::exchange(m_state_handler, std::move(handler));
}

void Subscriber_core::unset_subscription_state_handler()
{
    std::function<void(Subscription_state)> previous;
    std::lock_guard<std::mutex> lock(m_mutex);
    previous = std::exchange(m_state_handler, nullptr);
}

void Subscriber_core::on_subscription_state_change(Subscription_state state)
{
    // Stored before the lock is taken: either the running task sees the new state in its last
    // check, or this call finds the flag cleared and posts a new task.
    m_latest_state = state;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_state_task_pending) {
        m_state_task_pending = true;
        m_strand->internal_post([this] { run_state_task(); });
    }
}

void Subscriber_core::on_event_sample()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    post_sample_task_if_due();
}

// Call with m_mutex held. Each mark is a total already dealt with: if the handler was started at
// total 7, nothing is due until the total moves on from 7.
bool Subscriber_core::sample_due() const
{
    const auto current = total();
    return m_subscribed && m_receive_handler && m_armed && current != m_update_mark && current != m_handler_mark;
}

void Subscriber_core::post_sample_task_if_due()
{
    if (!m_sample_task_pending && sample_due()) {
        m_sample_task_pending = true;
        m_strand->internal_post([this] { run_sample_task(); });
    }
}

void Subscriber_core::run_sample_task()
{
    std::function<void()> handler;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (sample_due()) {
            m_handler_mark = total();
            handler = m_receive_handler;
            // One arming allows one call, so samples that follow do not start the handler again
            // until m_armed is set.
            m_armed = false;
        }
    }
    if (handler) {
        trace_record(trace::level_debug, "Event_receive_handler");
        oz::com::Deadline_guard guard(receive_handler_deadline_ms, [this](unsigned long elapsed) {
            trace_event(m_port.get_service_info(), m_port.get_logger(), trace::level_warn,
                        "Event_receive_handler_performance", m_event_id,
                        [elapsed](trace::Message& m) { m.number("5_time", elapsed); });
        });
        try {
            handler();
        } catch (...) {
            // Reported, not allowed to take the pool thread down.
            trace_record(trace::level_fatal, "Event_receive_handler_exception");
        }
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sample_task_pending = false;
    if (handler) {
        // While the handler ran, the pending flag kept on_event_sample() from posting, so samples
        // from that time are picked up here.
        post_sample_task_if_due();
    }
}

void Subscriber_core::run_state_task()
{
    for (;;) {
        std::function<void(Subscription_state)> handler;
        const Subscription_state latest = m_latest_state;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Changes that cancel out before the task runs, such as a state left and entered
            // again, are not reported.
            if (latest != m_delivered_state) {
                // Recorded even when no handler is set, so one installed later hears of the next
                // change, not of the current state.
                m_delivered_state = latest;
                handler = m_state_handler;
            }
        }
        if (handler) {
            try {
                handler(latest);
            } catch (...) {
                trace_record(trace::level_fatal, "Event_state_handler_exception");
            }
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_latest_state == m_delivered_state) {
            m_state_task_pending = false;
            return;
        }
    }
}

} // namespace oz::com::cpp_binding::proxy::detail
