#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include "oz/com/service/chrono/timer.h"

namespace oz::com::service::chrono {

class Timer_impl final : public Timer {
public:
    Timer_impl(std::shared_ptr<oz::com::service::logging::Logger> logger, std::shared_ptr<asio::io_context> io_service);
    ~Timer_impl() override;

    Timer_impl(const Timer_impl&) = delete;
    Timer_impl& operator=(const Timer_impl&) = delete;

    void start(std::chrono::milliseconds duration, std::function<void()>&& callback) override;
    void start(std::chrono::seconds duration, std::function<void()>&& callback) override;
    void cancel() override;

private:
    template <typename Duration>
    void start_int(Duration duration, std::function<void()>&& callback);

    void cancel_pending_wait() noexcept;

    std::shared_ptr<oz::com::service::logging::Logger> m_logger;
    // Declared before the timer: the io_service must outlive it.
    std::shared_ptr<asio::io_context> m_io_service;
    asio::steady_timer m_timer;
    bool m_wait_pending = false;
    // Completions hold a weak reference to the token of their own start; a
    // new start, cancel or destruction releases it, which silences them even
    // when they are already queued.
    std::shared_ptr<bool> m_liveness_token;
};

} // namespace oz::com::service::chrono
