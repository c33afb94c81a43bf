/*
 * Decodes incoming samples once into a shared cache and lets subscribers pull what is new to them.
 * The client port reaches the event through a registry entry that counts the deliveries in
 * progress; the event then notifies its subscribers, which post their handlers to a strand instead
 * of running them on the delivering thread. The running total of samples ties the parts together:
 * a subscriber compares its own marks with it to tell what it has not seen. A subscriber takes the
 * entry when it is built and gives it back last in its destructor, where the last user waits for
 * running deliveries.
 */
#pragma once

// The proxy event of the hand-written test binding: one shared event per
// instance with a bounded cache of samples, its registration at the client
// port, and per-proxy subscribers with their own marks on the cache.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "oz/com/cpp_binding/logger.h"
#include "oz/com/cpp_binding/proxy/client_port.h"
#include "oz/com/cpp_binding/proxy/event_base.h"
#include "oz/com/cpp_binding/proxy/event_ptr_base.h"
#include "oz/com/cpp_binding/proxy/event_subscriber.h"
#include "oz/com/cpp_binding/proxy/rport.h"
#include "oz/com/runtime/component_singleton.h"
#include "oz/com/runtime/thread_pool_factory.h"
#include "oz/com/static_thread_pool.h"
#include "oz/com/strand.h"
#include "test_binding.h"

namespace oz::com::cpp_binding::proxy::test::binding {

// The shared event of one instance: every sample is decoded once and kept,
// immutable, for all proxies of the instance.
class Counter_event final : public Event_base {
public:
    static constexpr std::size_t capacity = 100;

    using Event_base::Event_base;

    void event_updated(Serialized_payload sample) override
    {
        // A sample of another serialization type is dropped before decoding: it changes no total
        // and wakes nobody.
        if (sample.serialization_type != 0) {
            return;
        }
        // Decoding happens before the cache lock is taken, so readers are not held up by it and a
        // sample that fails to decode leaves cache and total untouched.
        std::shared_ptr<const std::uint32_t> value;
        try {
            value = std::make_shared<const std::uint32_t>(decode(sample));
        } catch (const std::exception& error) {
            logger().log(std::string("Event_deserialize_exception ") + error.what(), 2);
            return;
        }
        {
            std::unique_lock<std::shared_mutex> lock(m_cache_mutex);
            if (m_cache.size() == capacity) {
                m_cache.pop_front();
                ++m_evicted;
            }
            m_cache.push_back(std::move(value));
            // The total counts all samples ever cached and only grows. After the 101st sample one
            // is evicted and 100 are held, which gives 101.
            m_total = m_evicted + m_cache.size();
        }
        // Notify only after the cache lock is released. A subscriber's update() holds its own
        // mutex while it takes the cache lock, and on_event_sample() takes that same mutex, so
        // notifying under the lock could deadlock.
        notify_all_subscribers();
    }

    std::uint64_t total() const { return m_total; }
    std::uint64_t evicted() const { return m_evicted; }

    // The samples received after `mark`, at most `limit` of the newest, and
    // the total they were read at.
    std::pair<std::vector<std::shared_ptr<const std::uint32_t>>, std::uint64_t> newest_since(std::uint64_t mark,
                                                                                          std::size_t limit) const
    {
        std::shared_lock<std::shared_mutex> lock(m_cache_mutex);
        const std::uint64_t total = m_total;
        // The mark must come from this event's total, or the unsigned subtraction wraps. With
        // total 130, mark 20 and 100 samples held, 110 are new but only 100 are left; a limit of 5
        // then returns the newest 5, oldest first.
        const std::size_t fresh = static_cast<std::size_t>(std::min<std::uint64_t>(total - mark, m_cache.size()));
        const std::size_t k = std::min(fresh, limit);
        return {std::vector<std::shared_ptr<const std::uint32_t>>(m_cache.end() - static_cast<std::ptrdiff_t>(k),
                                                                  m_cache.end()),
                total};
    }

private:
    mutable std::shared_mutex m_cache_mutex;
    std::deque<std::shared_ptr<const std::uint32_t>> m_cache;
    std::atomic<std::uint64_t> m_evicted{0};
    std::atomic<std::uint64_t> m_total{0};
};

// The registration of the shared event at the client port; one per instance
// for the process, never removed, and refilled when a later proxy comes.
class Counter_event_ptr final : public Event_ptr_base {
public:
    using Release = std::function<void()>;

    // Returns the event with a closure that gives up the caller's use of it; the closure must be
    // called exactly once for each get(). It refers to the entry by reference, which stays valid
    // because entries are not erased from the map. The global lock is taken before the entry's
    // own, in the same order as in release().
    static std::pair<std::shared_ptr<Counter_event>, Release> get(const Rport& port)
    {
        std::lock_guard<std::mutex> global(registry_mutex());
        auto& entry = registry()[port.get_service_info().instance_id.to_string()];
        if (!entry) {
            entry = std::make_unique<Counter_event_ptr>();
        }
        Counter_event_ptr& self = *entry;
        std::lock_guard<std::mutex> lock(self.m_mutex);
        // The event is missing for the first user of an instance and again after the last one has
        // released it.
        if (!self.m_event) {
            self.m_event =
                std::make_shared<Counter_event>(event_counter, port.get_service_info(), port.get_client_port());
            // A delivery that another thread starts from here on blocks in lock() on m_mutex until
            // the event, the flag and the user count are all set.
            port.get_client_port()->register_event(event_counter, &self);
            self.m_valid = true;
        }
        ++self.m_users;
        return {self.m_event, [&self] { self.release(); }};
    }

    // Hands the port the event and a closure that ends the delivery. The closure must run once the
    // delivery is over, or the last release() waits for good. An empty result means that the event
    // is on its way out.
    Locked lock() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_valid) {
            return {};
        }
        ++m_deliveries;
        return {m_event, [this] {
                    std::lock_guard<std::mutex> inner(m_mutex);
                    --m_deliveries;
                    m_idle.notify_all();
                }};
    }

private:
    static std::mutex& registry_mutex()
    {
        static std::mutex mutex;
        return mutex;
    }
    static std::map<std::string, std::unique_ptr<Counter_event_ptr>>& registry()
    {
        static std::map<std::string, std::unique_ptr<Counter_event_ptr>> map;
        return map;
    }

    void release()
    {
        // The global lock keeps a new proxy from registering a new event
        // before the old one has cleared its entry on the way out.
        std::lock_guard<std::mutex> global(registry_mutex());
        std::shared_ptr<Counter_event> last;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // Only the last user goes on to take the event down. It must not do so from within a
            // delivery of this event, as it would wait for its own end.
            if (--m_users > 0) {
                return;
            }
            // Clearing the flag first refuses new deliveries, so the count can only fall during
            // the wait. The wait gives up m_mutex, which the closures need to count down.
            m_valid = false;
            m_idle.wait(lock, [this] { return m_deliveries == 0; });
            last = std::move(m_event);
        }
        // The event is destroyed without m_mutex but still under the global lock, so a get() for
        // the same instance starts only when this is done.
        last.reset();
    }

    std::mutex m_mutex;
    std::condition_variable m_idle;
    bool m_valid{false};
    int m_deliveries{0};
    int m_users{0};
    std::shared_ptr<Counter_event> m_event;
};

// The per-proxy face of the shared event: its own view on the cache, its own
// handlers, run one at a time on its own strand.
class Counter_subscriber final : public Event_subscriber {
public:
    using Samples = std::vector<std::shared_ptr<const std::uint32_t>>;

    explicit Counter_subscriber(const Rport& port)
        : m_strand(std::make_unique<oz::com::Strand>(
              oz::com::runtime::Component_singleton::get_thread_pool_factory()->get_thread_pool(0)))
    {
        std::tie(m_event, m_release) = Counter_event_ptr::get(port);
    }

    ~Counter_subscriber() override
    {
        // The order matters. Unsubscribing makes pending sample tasks find nothing due, waiting
        // lets posted tasks that use this object finish, and dropping m_event before m_release()
        // leaves the entry to destroy the event under the global lock.
        unsubscribe();
        m_strand->wait_until_finished();
        m_strand.reset();
        m_event.reset();
        m_release();
    }

    // Policy 0 keeps the last `size` samples, 1 only those of the last update.
    void subscribe(std::uint8_t policy, std::size_t size)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_visible.clear();
            m_visible.reserve(size);
            m_cache_size = size;
            m_policy = policy;
            m_armed = true;
            // A repeated subscribe only changes size and policy and empties the visible samples;
            // the marks stay, so samples not yet fetched can still be.
            if (m_subscribed) {
                return;
            }
        }
        m_event->internal_subscribe(this, false);
        const auto total = m_event->total();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_subscribed = true;
            // Both marks start at the current total, so samples cached before the subscription are
            // not shown. A late subscriber at total 40 sees sample 41 first.
            m_update_mark = total;
            m_handler_mark = total;
        }
        // A sample that came after the total was read, but before m_subscribed was set, found the
        // subscriber not ready; this looks again for it.
        on_event_sample();
    }

    void unsubscribe()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_subscribed) {
                return;
            }
            m_subscribed = false;
            m_visible.clear();
            m_cache_size = 0;
            m_policy = 0;
        }
        // Called without m_mutex, because the subscriber callbacks take it and it is not
        // recursive.
        m_event->internal_unsubscribe(this);
    }

    void set_receive_handler(std::function<void()> handler)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_receive_handler = std::move(handler);
            m_armed = true;
        }
        // Unseen samples may already be waiting, so the new handler can be due without another
        // delivery.
        on_event_sample();
    }

    void set_state_handler(std::function<void(Subscription_state)> handler)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_state_handler = std::move(handler);
    }

    // Fetches the samples since the last update and returns whether there were any. It also arms
    // the receive handler again, even when nothing was new.
    bool update()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_subscribed) {
            return false;
        }
        m_armed = true;
        auto [fresh, total] = m_event->newest_since(m_update_mark, m_cache_size);
        const std::size_t k = fresh.size();
        // Under policy 1 the new samples replace the old ones even if there are none, which
        // empties the view. A full batch replaces them under policy 0 too.
        if (m_policy == 1 || k == m_cache_size) {
            m_visible = std::move(fresh);
        } else {
            // With size 5, 4 visible and 3 new samples, 2 old ones are kept: the oldest 2 go and
            // the 3 new ones follow, again 5 in all.
            const std::size_t keep = std::min(m_visible.size(), m_cache_size - k);
            m_visible.erase(m_visible.begin(), m_visible.end() - static_cast<std::ptrdiff_t>(keep));
            m_visible.insert(m_visible.end(), fresh.begin(), fresh.end());
        }
        m_update_mark = total;
        return k > 0;
    }

    Samples get_cached_samples() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_visible;
    }

    // Empties the visible samples under policy 1; policy 0 keeps them.
    void cleanup()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_policy == 1) {
            m_visible.clear();
        }
    }

    Subscription_state delivered_state() const { return m_delivered_state; }
    const Counter_event& shared_event() const { return *m_event; }

    void on_subscription_state_change(Subscription_state state) override
    {
        // The state is stored before the lock is taken. If a task is pending, its closing check
        // under the lock sees the new value; otherwise one is posted here.
        m_latest_state = state;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_state_task_pending) {
            m_state_task_pending = true;
            m_strand->internal_post([this] { run_state_task(); });
        }
    }

    void on_event_sample() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        post_sample_task_if_due();
    }

private:
    // With m_mutex held.
    bool sample_due() const
    {
        const auto total = m_event->total();
        // Two marks are needed: one for what update() has fetched, one for what the handler was
        // told. Subscribed at 7, sample 8 makes the handler due; it runs once and is disarmed, and
        // after update() it is due again at 9.
        return m_subscribed && m_receive_handler && m_armed && total != m_update_mark && total != m_handler_mark;
    }

    void post_sample_task_if_due()
    {
        if (!m_sample_task_pending && sample_due()) {
            m_sample_task_pending = true;
            m_strand->internal_post([this] { run_sample_task(); });
        }
    }

    void run_sample_task()
    {
        std::function<void()> handler;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (sample_due()) {
                // The mark is set before the handler runs, so a sample that arrives meanwhile
                // counts as new.
                m_handler_mark = m_event->total();
                handler = m_receive_handler;
                m_armed = false;
            }
        }
        if (handler) {
            try {
                handler();
            } catch (const std::exception& error) {
                // The application's failure is reported, not allowed to end
                // the process.
                logger().log(std::string("Event_receive_handler_exception ") + error.what(), level_fatal);
            } catch (...) {
                logger().log("Event_receive_handler_exception", level_fatal);
            }
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sample_task_pending = false;
        if (handler) {
            post_sample_task_if_due();
        }
    }

    void run_state_task()
    {
        // Delivers the latest state, not each one: changes that come while a handler runs are
        // merged, and a state that has gone back to the delivered one is not reported.
        for (;;) {
            std::function<void(Subscription_state)> handler;
            const Subscription_state latest = m_latest_state;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (latest != m_delivered_state) {
                    m_delivered_state = latest;
                    handler = m_state_handler;
                }
            }
            if (handler) {
                try {
                    handler(latest);
                } catch (...) {
                    logger().log("Event_state_handler_exception", level_fatal);
                }
            }
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_latest_state == m_delivered_state) {
                m_state_task_pending = false;
                return;
            }
        }
    }

    mutable std::mutex m_mutex;
    std::atomic<Subscription_state> m_delivered_state{Subscription_state::not_subscribed};
    std::atomic<Subscription_state> m_latest_state{Subscription_state::not_subscribed};
    bool m_subscribed{false};
    bool m_armed{true};
    bool m_sample_task_pending{false};
    bool m_state_task_pending{false};
    std::uint64_t m_update_mark{0};
    std::uint64_t m_handler_mark{0};
    Samples m_visible;
    std::size_t m_cache_size{0};
    std::uint8_t m_policy{0};
    std::function<void()> m_receive_handler;
    std::function<void(Subscription_state)> m_state_handler;
    std::shared_ptr<Counter_event> m_event;
    Counter_event_ptr::Release m_release;
    std::unique_ptr<oz::com::Strand> m_strand;
};

} // namespace oz::com::cpp_binding::proxy::test::binding
