#pragma once

// Connects the monitor to state management: while "kPrepSD" (preparation
// of a fast shutdown) holds, services going down is expected, so the
// listeners stop their checks and hold back reactions.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "ara/stm/component_client.h"
#include "reaction_handler.h"

namespace platwatch {

template <typename Listener, typename Value>
class ThreadSafeObserver {
public:
    // Adds the listener and tells it the value last notified when that is
    // not `assumed`, in one step with the notifications (the same mutex): a
    // change made meanwhile reaches it after that value, never before it nor
    // twice. `added` sees the value it was given (for the log).
    bool add(const std::shared_ptr<Listener>& listener, Value assumed, const std::function<void(Value)>& added)
    {
        std::lock_guard lock(m_mutex);
        if (!m_listeners.insert(listener).second) {
            return false;
        }
        added(m_value);
        if (m_value != assumed) {
            listener->on_fast_shutdown(m_value);
        }
        return true;
    }
    bool remove(const std::shared_ptr<Listener>& listener)
    {
        std::lock_guard lock(m_mutex);
        return m_listeners.erase(listener) > 0;
    }
    void notify(Value value)
    {
        std::lock_guard lock(m_mutex);
        m_value = value;
        for (const auto& listener : m_listeners) {
            listener->on_fast_shutdown(value);
        }
    }

private:
    std::mutex m_mutex;
    std::set<std::shared_ptr<Listener>> m_listeners;
    Value m_value{};
};

class StateManager {
public:
    virtual ~StateManager() = default;
    virtual bool add_fast_shutdown_listener(const std::shared_ptr<FastShutDownListener>& listener) = 0;
    virtual bool remove_fast_shutdown_listener(const std::shared_ptr<FastShutDownListener>& listener) = 0;
};

class StateManagerARA final : public StateManager {
public:
    static std::shared_ptr<StateManagerARA> create(const std::string& component_name);

    StateManagerARA() = default;
    ~StateManagerARA() override;
    bool add_fast_shutdown_listener(const std::shared_ptr<FastShutDownListener>& listener) override;
    bool remove_fast_shutdown_listener(const std::shared_ptr<FastShutDownListener>& listener) override;
    void on_component_state(const ara::stm::ComponentClient& client, unsigned int sequence, const std::string& state);

private:
    void update_state(const std::string& state);

    std::atomic<bool> m_fast_shutdown{false};
    const bool m_default_fast_shutdown = false;
    std::unique_ptr<ara::stm::ComponentClient> m_component_client;
    std::shared_ptr<ThreadSafeObserver<FastShutDownListener, bool>> m_listeners =
        std::make_shared<ThreadSafeObserver<FastShutDownListener, bool>>();
};

} // namespace platwatch
