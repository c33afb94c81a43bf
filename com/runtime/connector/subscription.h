#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "../core/thread_affinity_check.h"
#include "nx/com/runtime/service_finder.h"
#include "nx/com/runtime/service_handle.h"
#include "oz/com/connector/service_finder.h"

namespace oz::com::connector {

class Registry;

// One continuing find. The caller holds the only strong reference; releasing
// it ends the find. Notified on the worker thread only.
class Subscription final : public nx::com::runtime::Service_finder::Subscription_handle {
public:
    // `on_refused` hears that the daemon refused to look for the find's
    // instances (Service_find_management::find_refused); a find without it
    // only stays as it is.
    Subscription(std::shared_ptr<const Registry> registry, Find_handler handler,
                 std::function<void()> on_refused = {});
    ~Subscription() override;

    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

    // False once the handler asked to stop.
    bool notify(std::vector<nx::com::runtime::Service_handle> instances);
    void refused();

private:
    bool notify_internal();

    std::shared_ptr<const Registry> m_registry;
    std::deque<std::vector<nx::com::runtime::Service_handle>> m_pending;
    Find_handler m_handler;
    std::function<void()> m_on_refused;
    // Debug builds stop a call that comes from any thread but the worker thread.
    [[no_unique_address]] oz::com::Thread_affinity_check m_thread_check;
};

} // namespace oz::com::connector
