#pragma once

// Keeps the proxy of the one application service instance that serves an
// extension object's identifier, following the instance as it comes and
// goes. A request takes its own share of the proxy, so a find result that
// replaces or drops the proxy meanwhile never frees it under the request:
// the old proxy goes when its last request has finished with it.

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "oz/com/cpp_binding/find_service_handle.h"

namespace oz::dm::foundation::extension {

template <typename Proxy>
class Extension_service_callback {
public:
    using Handle_type = typename Proxy::Handle_type;

    Extension_service_callback() = default;
    // No find callback may reach a destroyed object.
    ~Extension_service_callback() { stop_find_service(); }
    Extension_service_callback(const Extension_service_callback&) = delete;
    Extension_service_callback& operator=(const Extension_service_callback&) = delete;

    // Returns at once; a failure to start leaves the object without a proxy.
    void start_find_service(const std::string& instance)
    {
        stop_find_service();
        try {
            auto handle = Proxy::start_find_service(
                [this](std::vector<Handle_type> handles) { find_service_callback(std::move(handles)); }, instance);
            std::lock_guard lock(find_mutex);
            find_state = std::make_unique<oz::com::cpp_binding::Find_service_handle>(std::move(handle));
            stopped = false;
        } catch (...) {}
    }

    // Waits for a running find callback unless called from it. The last
    // proxy stays until the object goes.
    void stop_find_service()
    {
        std::unique_ptr<oz::com::cpp_binding::Find_service_handle> state;
        {
            std::lock_guard lock(find_mutex);
            if (!find_state || stopped) {
                return;
            }
            stopped = true;
            state = std::make_unique<oz::com::cpp_binding::Find_service_handle>(*find_state);
        }
        try {
            Proxy::stop_find_service(std::move(*state));
        } catch (...) {}
    }

    // The current proxy, shared with the caller; empty while no instance is
    // known.
    std::shared_ptr<Proxy> current_proxy() const
    {
        std::lock_guard lock(proxy_mutex);
        return proxy;
    }

    // One call per change of the matching instances, on a thread of the
    // communication runtime.
    void find_service_callback(std::vector<Handle_type> handles)
    {
        std::shared_ptr<Proxy> gone;
        {
            std::lock_guard lock(proxy_mutex);
            gone = std::move(proxy);
        }
        gone.reset();
        if (handles.empty()) {
            return;
        }
        std::shared_ptr<Proxy> made;
        try {
            made = std::make_shared<Proxy>(handles.front());
        } catch (...) {
            return;
        }
        {
            std::lock_guard lock(proxy_mutex);
            std::swap(proxy, made);
        }
        // A proxy stored meanwhile goes here, outside the lock.
        made.reset();
    }

private:
    mutable std::mutex proxy_mutex;
    std::shared_ptr<Proxy> proxy;
    std::mutex find_mutex;
    std::unique_ptr<oz::com::cpp_binding::Find_service_handle> find_state;
    bool stopped = false;
};

} // namespace oz::dm::foundation::extension
