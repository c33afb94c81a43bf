#pragma once

// Fetches the vehicle's power mode from the application that offers
// DoIPPowerModeInformation, synchronously, for a power mode request. A
// request waits for the service's answer in steps of 1 ms, at most
// service_answer_limit (the entity waits with it: a silent application must
// cost its own request "not ready" and nobody else more than that), and ends
// early when it is cancelled; after stop() every request, also one that
// starts later, ends at once, so that a shutdown never waits for a silent
// service. An answer still outstanding after the limit is kept, and until it
// arrives later requests are answered "not ready" without waiting again.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <future>
#include <mutex>
#include <string>
#include <utility>

#include "oz/dm/foundation/logging.h"
#include "oz/dm/foundation/service_discovery.h"

namespace oz::dm::doip::app_interface {

// DoIP power mode values the entity answers without the service.
inline constexpr std::uint8_t power_mode_not_ready = 0x00;
inline constexpr std::uint8_t power_mode_not_supported = 0x02;
// The longest an application service's answer is waited for.
inline constexpr std::chrono::milliseconds service_answer_limit{100};

class Power_mode_handler_if {
public:
    virtual ~Power_mode_handler_if() = default;
    virtual std::uint8_t get_power_mode() = 0;
    // Ends the request in progress.
    virtual void cancel() = 0;
    virtual void start_find_service(const std::string& instance_id) = 0;
    // Ends the request in progress and every later one.
    virtual void stop() = 0;
};

template <typename Proxy>
class Power_mode_handler : public oz::dm::foundation::Service_discovery<Proxy> {
public:
    explicit Power_mode_handler(std::chrono::milliseconds limit = service_answer_limit) : m_limit(limit) {}
    // The find ends, and a running callback with it, while this object is
    // still whole: the callback's virtual call must not meet it half gone.
    ~Power_mode_handler() override { this->end_find(); }
    Power_mode_handler(const Power_mode_handler&) = delete;
    Power_mode_handler& operator=(const Power_mode_handler&) = delete;

    std::uint8_t get_power_mode()
    {
        OZ_DM_LOG_INFO("Power_mode_handler::get_power_mode");
        if (stopped.load() || !this->is_service_available()) {
            return power_mode_not_supported;
        }
        std::lock_guard lock(m_mutex);
        cancelled.store(false);
        try {
            if (m_outstanding.valid()) {
                if (m_outstanding.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
                    return power_mode_not_ready;
                }
                // A late answer is stale: ask again.
                m_outstanding = Get_future{};
            }
            auto future = this->get_proxy()->PowerMode.Get();
            const auto deadline = std::chrono::steady_clock::now() + m_limit;
            while (future.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
                if (cancelled.load() || stopped.load()) {
                    OZ_DM_LOG_INFO("Power_mode_handler::get_power_mode: cancelled");
                    return power_mode_not_ready;
                }
                if (std::chrono::steady_clock::now() >= deadline) {
                    OZ_DM_LOG_WARN("Power_mode_handler::get_power_mode: the service did not answer in time");
                    m_outstanding = std::move(future);
                    return power_mode_not_ready;
                }
            }
            return future.get();
        } catch (const std::exception& e) {
            OZ_DM_LOG_INFO(std::string("Power_mode_handler::get_power_mode: Caught a \"") + e.what() + "\" exception");
        } catch (...) {
            OZ_DM_LOG_INFO("Power_mode_handler::get_power_mode: Caught an unknown exception");
        }
        return power_mode_not_ready;
    }

    void cancel()
    {
        OZ_DM_LOG_INFO("Power_mode_handler::cancel");
        cancelled.store(true);
    }

    void stop()
    {
        stopped.store(true);
        cancel();
    }

private:
    using Get_future = decltype(std::declval<Proxy&>().PowerMode.Get());

    std::atomic<bool> cancelled{false};
    std::atomic<bool> stopped{false};
    const std::chrono::milliseconds m_limit;
    std::mutex m_mutex;
    Get_future m_outstanding;
};

template <typename Proxy>
class Power_mode_handler_wrapper final : public Power_mode_handler_if {
public:
    explicit Power_mode_handler_wrapper(std::chrono::milliseconds limit = service_answer_limit) : m_handler(limit) {}
    std::uint8_t get_power_mode() override { return m_handler.get_power_mode(); }
    void cancel() override { m_handler.cancel(); }
    void start_find_service(const std::string& instance_id) override { m_handler.start_find_service(instance_id); }
    void stop() override { m_handler.stop(); }

private:
    Power_mode_handler<Proxy> m_handler;
};

} // namespace oz::dm::doip::app_interface
