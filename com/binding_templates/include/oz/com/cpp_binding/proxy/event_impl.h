#pragma once

// The proxy side of events and field notifiers: one shared event per
// instance and event with one sample cache and one subscription at the
// provider, and per proxy a subscriber with its own view on the cache, its
// own handlers and its own strand.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "nx/com/runtime/payload.h"
#include "oz/com/cpp_binding/application_error_exception.h"
#include "oz/com/cpp_binding/proxy/client_port.h"
#include "oz/com/cpp_binding/proxy/event_base.h"
#include "oz/com/cpp_binding/proxy/event_ptr_base.h"
#include "oz/com/cpp_binding/proxy/event_subscriber.h"
#include "oz/com/cpp_binding/proxy/rport.h"
#include "oz/com/cpp_binding/proxy/subscription_state.h"
#include "oz/com/cpp_binding/trace.h"
#include "oz/com/read_buffer.h"
#include "oz/com/someip/serialization/dispatch.h"

namespace oz::com {
class Strand;
} // namespace oz::com

namespace oz::com::cpp_binding::proxy {

namespace detail {

void trace_event(const Service_info& info, oz::com::log::Generic_logger& logger, std::uint8_t level, const char* kind,
                 std::uint16_t event_id, const std::function<void(trace::Message&)>& more = {}) noexcept;
oz::com::log::Generic_logger& binding_logger();

// The untemplated half of a subscriber: state, marks, handlers and strand.
class Subscriber_core : public Event_subscriber {
public:
    Subscriber_core(const Rport& port, std::uint16_t event_id);
    ~Subscriber_core() override;

    void on_subscription_state_change(Subscription_state state) override;
    void on_event_sample() override;

    void set_receive_handler(std::function<void()> handler);
    void unset_receive_handler();
    void set_subscription_state_handler(std::function<void(Subscription_state)> handler);
    void unset_subscription_state_handler();
    Subscription_state get_subscription_state() const noexcept { return m_delivered_state.load(); }

protected:
    // Of the shared event: samples received so far.
    virtual std::uint64_t total() const = 0;
    Event_base& base() const { return *m_base; }
    void attach(Event_base* base) noexcept { m_base = base; }
    // Stops the strand and waits until it is idle (unless called on it).
    void stop_strand() noexcept;

    void subscribe_core(std::uint8_t policy, std::size_t size, const std::function<void()>& reset_visible);
    void unsubscribe_core(const std::function<void()>& release_visible);
    void trace_record(std::uint8_t level, const char* kind) const noexcept;

    const Rport& m_port;
    const std::uint16_t m_event_id;
    mutable std::mutex m_mutex;
    bool m_subscribed{false};
    bool m_armed{true};
    std::uint64_t m_update_mark{0};
    std::uint64_t m_handler_mark{0};
    std::size_t m_cache_size{0};
    std::uint8_t m_policy{0};

private:
    bool sample_due() const;
    void post_sample_task_if_due();
    void run_sample_task();
    void run_state_task();

    std::atomic<Subscription_state> m_delivered_state{Subscription_state::not_subscribed};
    std::atomic<Subscription_state> m_latest_state{Subscription_state::not_subscribed};
    bool m_sample_task_pending{false};
    bool m_state_task_pending{false};
    std::function<void()> m_receive_handler;
    std::function<void(Subscription_state)> m_state_handler;
    Event_base* m_base{nullptr};
    std::shared_ptr<oz::com::Strand> m_strand;
};

} // namespace detail

// The shared event of one instance: each sample is decoded once and kept,
// immutable, for all proxies of the instance.
template <typename E>
class Event final : public Event_base {
public:
    using SampleType = typename E::SampleType;
    using Sample_ptr = std::shared_ptr<const SampleType>;
    static constexpr std::size_t capacity = 100;

    using Event_base::Event_base;

    void event_updated(nx::com::runtime::Serialized_payload sample) override { receive_sample(sample); }

    void receive_sample(const nx::com::runtime::Serialized_payload& sample)
    {
        if (sample.serialization_type != nx::com::runtime::serialization_type_default) {
            return;
        }
        Sample_ptr value;
        try {
            auto decoded = std::make_shared<SampleType>();
            oz::com::Read_buffer<std::vector<std::uint8_t>> in(
                std::span<const std::uint8_t>(sample.payload.begin, sample.payload.end));
            oz::com::someip::serialization::deserialize_dispatch(in, *decoded, binding_properties);
            value = std::move(decoded);
        } catch (const std::exception& error) {
            detail::trace_event(get_service_info(), detail::binding_logger(), trace::level_error,
                                "Event_deserialize_exception", get_event_id(),
                                [&](trace::Message& m) { m.data().add_string(error.what()); });
            return;
        }
        detail::trace_event(get_service_info(), detail::binding_logger(), trace::level_debug, "Event_update_rx",
                            get_event_id(), [&](trace::Message& m) { trace::add_trace_data(m.data(), *value); });
        {
            std::unique_lock<std::shared_mutex> lock(m_cache_mutex);
            if (m_cache.size() == capacity) {
                m_cache.pop_front();
                ++m_evicted;
            }
            m_cache.push_back(std::move(value));
            m_total = m_evicted + m_cache.size();
        }
        notify_all_subscribers();
    }

    std::uint64_t total() const noexcept { return m_total; }
    std::uint64_t evicted() const noexcept { return m_evicted; }

    // The newest samples received after `mark`, at most `limit`, and the
    // total they were read at.
    std::pair<std::vector<Sample_ptr>, std::uint64_t> newest_since(std::uint64_t mark, std::size_t limit) const
    {
        std::shared_lock<std::shared_mutex> lock(m_cache_mutex);
        const std::uint64_t total = m_total;
        const auto fresh = static_cast<std::size_t>(std::min<std::uint64_t>(total - mark, m_cache.size()));
        const std::size_t k = std::min(fresh, limit);
        return {std::vector<Sample_ptr>(m_cache.end() - static_cast<std::ptrdiff_t>(k), m_cache.end()), total};
    }

private:
    mutable std::shared_mutex m_cache_mutex;
    std::deque<Sample_ptr> m_cache;
    std::atomic<std::uint64_t> m_evicted{0};
    std::atomic<std::uint64_t> m_total{0};
};

// The registration of the shared event of one instance at its client port;
// one per instance and event class for the process, never removed, and
// filled again when a later proxy comes.
template <typename E>
class Event_ptr final : public Event_ptr_base {
public:
    using Release = std::function<void()>;

    static std::pair<std::shared_ptr<Event<E>>, Release> get(const Rport& port, std::uint16_t event_id)
    {
        std::lock_guard<std::mutex> global(registry_mutex());
        auto& entry = registry()[port.get_service_info().instance_id.to_string()];
        if (!entry) {
            entry = std::make_unique<Event_ptr>();
        }
        Event_ptr& self = *entry;
        std::lock_guard<std::mutex> lock(self.m_mutex);
        if (!self.m_event) {
            self.m_event = std::make_shared<Event<E>>(event_id, port.get_service_info(), port.get_client_port());
            port.get_client_port()->register_event(event_id, &self);
            self.m_valid = true;
        }
        ++self.m_users;
        return {self.m_event, [&self] { self.release(); }};
    }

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
    // Never destroyed, nor are its entries: client ports still deliver to
    // them, and proxies still come and go, on other threads while exit()
    // runs.
    static std::map<std::string, std::unique_ptr<Event_ptr>>& registry()
    {
        static auto* const map = new std::map<std::string, std::unique_ptr<Event_ptr>>;
        return *map;
    }

    void release()
    {
        // The global lock keeps a new proxy from registering a new event
        // before the last one has cleared its entry.
        std::lock_guard<std::mutex> global(registry_mutex());
        std::shared_ptr<Event<E>> last;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (--m_users > 0) {
                return;
            }
            m_valid = false;
            m_idle.wait(lock, [this] { return m_deliveries == 0; });
            last = std::move(m_event);
        }
        last.reset();
    }

    std::mutex m_mutex;
    std::condition_variable m_idle;
    bool m_valid{false};
    int m_deliveries{0};
    int m_users{0};
    std::shared_ptr<Event<E>> m_event;
};

// The per-proxy subscriber of an event or field notifier.
template <typename E>
class Event_impl final : public detail::Subscriber_core {
public:
    using SampleType = typename E::SampleType;
    using Sample_ptr = std::shared_ptr<const SampleType>;
    using Samples = std::vector<Sample_ptr>;

    Event_impl(const Rport& port, std::uint16_t event_id) : Subscriber_core(port, event_id)
    {
        std::tie(m_event, m_release) = Event_ptr<E>::get(port, event_id);
        attach(m_event.get());
    }

    ~Event_impl() override
    {
        unsubscribe();
        stop_strand();
        attach(nullptr);
        m_event.reset();
        m_release();
    }

    // Policy 0 keeps the last `size` samples, 1 only those of the last update.
    void subscribe(std::uint8_t policy, std::size_t size)
    {
        subscribe_core(policy, size, [this, size] {
            m_visible = Samples();
            m_visible.reserve(size);
        });
    }

    void unsubscribe()
    {
        unsubscribe_core([this] { m_visible = Samples(); });
    }

    bool update()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_subscribed) {
            trace_record(trace::level_error, "Event_update_when_not_subscribed");
            return false;
        }
        trace_record(trace::level_info, "Event_cache_update");
        m_armed = true;
        auto [fresh, total] = m_event->newest_since(m_update_mark, m_cache_size);
        const std::size_t k = fresh.size();
        if (m_policy == 1 || k == m_cache_size) {
            m_visible = std::move(fresh);
        } else {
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

    const Event<E>& shared_event() const noexcept { return *m_event; }

private:
    std::uint64_t total() const override { return m_event->total(); }

    Samples m_visible;
    std::shared_ptr<Event<E>> m_event;
    typename Event_ptr<E>::Release m_release;
};

} // namespace oz::com::cpp_binding::proxy
