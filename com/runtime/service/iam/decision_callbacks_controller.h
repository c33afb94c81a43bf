#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "oz/com/service/iam/check_policy.h"
#include "oz/com/service/iam/component.h"

namespace oz::com::service::chrono {
class Timer;
}

namespace oz::com::service::iam {

// Pending policy requests: each has its caller's callback and a timer that
// answers denied when the plug-in stays silent. Requests are added on any
// thread; answers and time-outs are handled on the io_service thread.
class Decision_callbacks_controller_impl {
public:
    Decision_callbacks_controller_impl(std::shared_ptr<asio::io_context> io_service,
                                       std::shared_ptr<logging::Logger> logger,
                                       std::shared_ptr<chrono::Timer_factory> timer_factory,
                                       std::chrono::milliseconds request_timeout);
    ~Decision_callbacks_controller_impl();

    Decision_callbacks_controller_impl(const Decision_callbacks_controller_impl&) = delete;
    Decision_callbacks_controller_impl& operator=(const Decision_callbacks_controller_impl&) = delete;

    // Registers the callback and starts its time-out; returns the request id.
    std::uint32_t add_decision_callback(Decision_callback callback);
    // Any thread: carries the answer to the io_service thread.
    void invoke_decision_callback(std::uint32_t request_id, std::uint8_t decision);

    void set_weak_self(std::weak_ptr<Decision_callbacks_controller_impl> self) { m_weak_self = std::move(self); }
    std::weak_ptr<Decision_callbacks_controller_impl> get_weak_self() const { return m_weak_self; }

private:
    struct Request_data {
        std::unique_ptr<chrono::Timer> timer;
        Decision_callback callback;
    };

    void deliver(std::uint32_t request_id, std::uint8_t decision);
    void time_out(std::uint32_t request_id);
    bool take(std::uint32_t request_id, Request_data& request);
    void call(const Decision_callback& callback, Policy_decision decision) noexcept;

    std::weak_ptr<Decision_callbacks_controller_impl> m_weak_self;
    std::shared_ptr<logging::Logger> m_logger;
    std::atomic<std::uint32_t> m_next_request_id{0};
    std::shared_ptr<asio::io_context> m_io_service;
    std::shared_ptr<chrono::Timer_factory> m_timer_factory;
    std::chrono::milliseconds m_request_timeout;
    std::mutex m_mutex;
    std::map<std::uint32_t, Request_data> m_requests;
};

// Owns the implementation and makes it the receiver of the plug-in's
// answers, which carry no context of their own.
class Decision_callbacks_controller {
public:
    Decision_callbacks_controller(std::shared_ptr<asio::io_context> io_service, std::shared_ptr<logging::Logger> logger,
                                  std::shared_ptr<chrono::Timer_factory> timer_factory,
                                  std::chrono::milliseconds request_timeout);

    std::uint32_t add_decision_callback(Decision_callback callback);
    void invoke_decision_callback(std::uint32_t request_id, std::uint8_t decision);
    nx::iam::Decision_function get_c_callback() const;

private:
    std::shared_ptr<Decision_callbacks_controller_impl> m_impl;
};

// The function handed to the plug-in: forwards to the most recently created
// controller, from whatever thread the plug-in answers on.
void singleton_c_callback(std::uint32_t request_id, std::uint8_t decision) noexcept;

} // namespace oz::com::service::iam
