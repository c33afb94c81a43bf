#include "decision_callbacks_controller.h"

#include <exception>
#include <string>
#include <utility>

#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include "iam_incidents.h"
#include "oz/com/service/chrono/timer.h"
#include "oz/com/service/logging/logger.h"

namespace oz::com::service::iam {

namespace {

// The receiver of the plug-in's answers. Never destroyed: a plug-in thread may
// still answer while the process exits.
struct Answer_target {
    std::mutex mutex;
    std::weak_ptr<Decision_callbacks_controller_impl> controller;
};

Answer_target& answer_target()
{
    static auto* target = new Answer_target;
    return *target;
}

std::string request_detail(std::uint32_t request_id) { return "Request id: " + std::to_string(request_id); }

} // namespace

Decision_callbacks_controller_impl::Decision_callbacks_controller_impl(
    std::shared_ptr<asio::io_context> io_service, std::shared_ptr<logging::Logger> logger,
    std::shared_ptr<chrono::Timer_factory> timer_factory, std::chrono::milliseconds request_timeout)
    : m_logger(std::move(logger)), m_io_service(std::move(io_service)), m_timer_factory(std::move(timer_factory)),
      m_request_timeout(request_timeout)
{}

// Pending requests end here without an answer; their timers go with them.
Decision_callbacks_controller_impl::~Decision_callbacks_controller_impl() = default;

std::uint32_t Decision_callbacks_controller_impl::add_decision_callback(Decision_callback callback)
{
    auto timer = m_timer_factory->create_timer();
    std::lock_guard lock(m_mutex);
    std::uint32_t request_id = m_next_request_id.fetch_add(1);
    // Only after 2^32 requests can an id come round again, and then it must
    // not replace one that is still waiting.
    while (m_requests.count(request_id) != 0) {
        request_id = m_next_request_id.fetch_add(1);
    }
    auto& request = m_requests[request_id];
    request.callback = std::move(callback);
    request.timer = std::move(timer);
    // Started under the lock: the entry can only be taken out, and its timer
    // cancelled, once the start is complete.
    request.timer->start(m_request_timeout, [weak = m_weak_self, request_id] {
        if (const auto self = weak.lock()) {
            self->time_out(request_id);
        }
    });
    return request_id;
}

void Decision_callbacks_controller_impl::invoke_decision_callback(std::uint32_t request_id, std::uint8_t decision)
{
    asio::post(*m_io_service, [weak = m_weak_self, request_id, decision] {
        if (const auto self = weak.lock()) {
            self->deliver(request_id, decision);
        }
    });
}

bool Decision_callbacks_controller_impl::take(std::uint32_t request_id, Request_data& request)
{
    std::lock_guard lock(m_mutex);
    const auto entry = m_requests.find(request_id);
    if (entry == m_requests.end()) {
        return false;
    }
    request = std::move(entry->second);
    m_requests.erase(entry);
    return true;
}

void Decision_callbacks_controller_impl::call(const Decision_callback& callback, Policy_decision decision) noexcept
{
    // The callback runs on the io_service thread; whatever it throws must
    // not end the event loop.
    try {
        if (callback) {
            callback(decision);
        }
    } catch (...) {}
}

void Decision_callbacks_controller_impl::deliver(std::uint32_t request_id, std::uint8_t decision)
{
    Request_data request;
    if (!take(request_id, request)) {
        m_logger->log(incidents::request_not_found, request_detail(request_id));
        return;
    }
    request.timer->cancel();
    // Anything but the exact value for allowed is a refusal: a faulty
    // plug-in must not grant access by accident.
    call(request.callback,
         decision == static_cast<std::uint8_t>(Policy_decision::allowed) ? Policy_decision::allowed
                                                                         : Policy_decision::denied);
}

void Decision_callbacks_controller_impl::time_out(std::uint32_t request_id)
{
    m_logger->log(incidents::request_timeout, request_detail(request_id));
    Request_data request;
    if (!take(request_id, request)) {
        return;
    }
    // This runs inside the timer's own completion; it is destroyed later.
    std::shared_ptr<chrono::Timer> timer = std::move(request.timer);
    asio::post(*m_io_service, [timer = std::move(timer)]() mutable { timer.reset(); });
    call(request.callback, Policy_decision::denied);
}

Decision_callbacks_controller::Decision_callbacks_controller(std::shared_ptr<asio::io_context> io_service,
                                                             std::shared_ptr<logging::Logger> logger,
                                                             std::shared_ptr<chrono::Timer_factory> timer_factory,
                                                             std::chrono::milliseconds request_timeout)
    : m_impl(std::make_shared<Decision_callbacks_controller_impl>(std::move(io_service), std::move(logger),
                                                                  std::move(timer_factory), request_timeout))
{
    m_impl->set_weak_self(m_impl);
    auto& target = answer_target();
    std::lock_guard lock(target.mutex);
    target.controller = m_impl;
}

std::uint32_t Decision_callbacks_controller::add_decision_callback(Decision_callback callback)
{
    return m_impl->add_decision_callback(std::move(callback));
}

void Decision_callbacks_controller::invoke_decision_callback(std::uint32_t request_id, std::uint8_t decision)
{
    m_impl->invoke_decision_callback(request_id, decision);
}

nx::iam::Decision_function Decision_callbacks_controller::get_c_callback() const { return &singleton_c_callback; }

void singleton_c_callback(std::uint32_t request_id, std::uint8_t decision) noexcept
{
    std::shared_ptr<Decision_callbacks_controller_impl> controller;
    {
        auto& target = answer_target();
        std::lock_guard lock(target.mutex);
        controller = target.controller.lock();
    }
    if (!controller) {
        return;
    }
    // Runs on the plug-in's thread: nothing may be thrown back into it. A
    // lost answer ends as a time-out.
    try {
        controller->invoke_decision_callback(request_id, decision);
    } catch (...) {}
}

} // namespace oz::com::service::iam
