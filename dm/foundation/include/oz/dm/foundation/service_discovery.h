#pragma once

// Keeps a find running for one instance of the service of a generated proxy
// type, creates the proxy when the first instance is found and follows the
// service's availability as it comes and goes.
//
// States (handle / proxy / available): idle (none / none / false) ->
// searching (set / none / false) -> available (set / set / true) <-> lost
// (set / set / false); stop freezes proxy and flag.
//
// The find callback runs on the find's strand, one notification at a time,
// and takes no lock. The proxy is stored before `available` turns true
// (release) and readers load `available` (acquire) before they take the
// proxy, which is created at most once and lives as long as this object.
//
// Stopping ends the find and waits for a running callback; the destructor
// does that too, so no callback reaches a destroyed object. The callback's
// virtual call reads the object's type, which each destructor of a derived
// class changes as it begins: a derived class stops the find in its own
// destructor, before its members and its type go.
//
// Log lines name fixed lines of the file "service_discovery", so that they
// read the same in every instance of the template.

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ara/com/logger.h"
#include "oz/com/cpp_binding/find_service_handle.h"
#include "oz/dm/foundation/logging.h"

namespace oz::dm::foundation {

template <typename Proxy>
class Service_discovery {
public:
    using Handle_type = typename Proxy::Handle_type;

    Service_discovery() = default;
    virtual ~Service_discovery() { end_find(); }
    Service_discovery(const Service_discovery&) = delete;
    Service_discovery& operator=(const Service_discovery&) = delete;

    virtual void start_find_service(const std::string& id)
    {
        instance_id = id;
        log("Service_discovery::start_find_service: Instance ID [", "start_find_service", 40);
        try {
            auto handle = Proxy::Impl::start_find_service(
                [this](std::vector<Handle_type> handles) { find_service_callback_internal(std::move(handles)); },
                instance_id, ara::com::logger());
            std::lock_guard lock(find_mutex);
            find_service_handle = std::make_unique<oz::com::cpp_binding::Find_service_handle>(std::move(handle));
        } catch (...) {
            log("Service_discovery::start_find_service: Unknown exception for instance ID [", "start_find_service", 59);
        }
    }

    // Waits for a running callback unless called from it; proxy and flag
    // keep their last values.
    virtual void stop_find_service()
    {
        log("Service_discovery::stop_find_service: Instance ID [", "stop_find_service", 66);
        if (!end_find()) {
            log("Service_discovery::stop_find_service: Unknown exception for instance ID [", "stop_find_service", 77);
        }
    }

    virtual bool is_service_available() { return available.load(std::memory_order_acquire); }

    // Only after is_service_available returned true.
    virtual Proxy* get_proxy() { return proxy.get(); }

    // One call per notification, with every instance that matches now.
    void find_service_callback_internal(std::vector<Handle_type> handles)
    {
        if (handles.empty()) {
            log("Service_discovery::find_service_callback_internal: Service stopped for instance ID [",
                "find_service_callback_internal", 138);
            available.store(false, std::memory_order_release);
        } else {
            log("Service_discovery::find_service_callback: Service started for instance ID [",
                "find_service_callback_internal", 104);
            if (proxy) {
                available.store(true, std::memory_order_release);
            } else {
                try {
                    proxy = std::make_unique<Proxy>(handles.front());
                    available.store(true, std::memory_order_release);
                    log("Service_discovery::find_service_callback_internal: Proxy created for instance ID [",
                        "find_service_callback_internal", 119);
                } catch (...) {
                    log("Service_discovery::find_service_callback_internal: Unknown exception for instance ID [",
                        "find_service_callback_internal", 126);
                    available.store(false, std::memory_order_release);
                }
            }
        }
        on_find_service_result(proxy.get());
    }

protected:
    // Runs on the find's strand after every notification.
    virtual void on_find_service_result(Proxy*) {}

    // Takes the find out and stops it, outside the lock: a callback that
    // stops the find itself must not wait for the thread that waits for it.
    // The handle goes with the stop, and with it the find's subscription.
    // False when the binding threw.
    bool end_find() noexcept
    {
        std::unique_ptr<oz::com::cpp_binding::Find_service_handle> handle;
        {
            std::lock_guard lock(find_mutex);
            handle = std::move(find_service_handle);
        }
        if (!handle) {
            return true;
        }
        try {
            Proxy::Impl::stop_find_service(std::move(*handle));
        } catch (...) {
            return false;
        }
        return true;
    }

private:
    void log(const char* text, const char* function, unsigned line) const
    {
        log_info(default_logger(), format_log_message(text + instance_id + "]", function, "service_discovery", line));
    }

    std::mutex find_mutex;
    std::unique_ptr<oz::com::cpp_binding::Find_service_handle> find_service_handle;
    std::unique_ptr<Proxy> proxy;
    std::string instance_id;
    std::atomic<bool> available{false};
};

} // namespace oz::dm::foundation
