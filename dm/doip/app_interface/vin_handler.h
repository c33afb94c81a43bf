/*
 * Obtains the 17-byte VIN either from fixed configuration text or from a service asked at run
 * time. Vin_source holds the chosen mode and, when that mode is service, forwards find, cancel and
 * read calls to the handler it owns. Vin_handler asks the service and polls for the answer in 1 ms
 * steps, while cancel() and stop() set atomic flags that the polling loop reads. The configuration
 * has to be set before the find is started, because mode and instance id come from it. A failed
 * read shows up as zero bytes, which Vin_source turns into false.
 */
#pragma once

// Reads the VIN from the application that offers VINInformation, with the
// same bounded waiting and cancellation as the power mode handler.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "app_interface/power_mode_handler.h"
#include "oz/dm/foundation/logging.h"
#include "oz/dm/foundation/service_discovery.h"

namespace oz::dm::doip::app_interface {

using Vin = std::array<std::uint8_t, 17>;

class Vin_handler_if {
public:
    virtual ~Vin_handler_if() = default;
    virtual void cancel() = 0;
    // 17 zero bytes when the service cannot be asked or does not answer.
    virtual Vin read() = 0;
    virtual bool is_cancelled() = 0;
    virtual void start_find_service(const std::string& instance_id) = 0;
    virtual void stop_find_service() = 0;
    virtual bool is_service_available() = 0;
    // Ends the read in progress and every later one.
    virtual void stop() = 0;
};

// A type that offers the discovery calls used below fits as Discovery; the handler creates one
// instance and owns it.
template <typename Proxy, typename Discovery = oz::dm::foundation::Service_discovery<Proxy>>
class Vin_handler final : public Vin_handler_if {
public:
    explicit Vin_handler(std::chrono::milliseconds limit = service_answer_limit)
        : m_limit(limit), m_discovery(std::make_unique<Discovery>())
    {}

    void cancel() override
    {
        OZ_DM_LOG_INFO("Vin_handler::cancel");
        m_cancelled.store(true);
    }

    Vin read() override
    {
        if (m_stopped.load() || !m_discovery->is_service_available()) {
            return {};
        }
        std::lock_guard lock(m_mutex);
        // Cleared under the lock, so a cancel ends the read it meets and does not carry over to
        // the next one; m_stopped is not cleared here and therefore lasts.
        m_cancelled.store(false);
        try {
            if (m_outstanding.valid()) {
                if (m_outstanding.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
                    return {};
                }
                // This late answer belongs to an earlier read, so it is dropped and the service is
                // asked afresh.
                m_outstanding = Read_future{};
            }
            auto future = m_discovery->get_proxy()->Read(std::map<std::string, std::string>{});
            const auto deadline = std::chrono::steady_clock::now() + m_limit;
            while (future.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
                // On a cancel the pending future is dropped, unlike at the time limit, where it is
                // kept so that later reads do not pile up requests at a silent service.
                if (m_cancelled.load() || m_stopped.load()) {
                    OZ_DM_LOG_INFO("Vin_handler::read: cancelled");
                    return {};
                }
                if (std::chrono::steady_clock::now() >= deadline) {
                    OZ_DM_LOG_WARN("Vin_handler::read: the service did not answer in time");
                    m_outstanding = std::move(future);
                    return {};
                }
            }
            // get() rethrows an error stored in the future; the handlers below turn it into the 17
            // zero bytes.
            return future.get().vin;
        } catch (const std::exception& e) {
            OZ_DM_LOG_INFO(std::string("Vin_handler::read: Caught a \"") + e.what() + "\" exception");
        } catch (...) {
            OZ_DM_LOG_INFO("Vin_handler::read: Caught an unknown exception");
        }
        return {};
    }

    bool is_cancelled() override { return m_cancelled.load(); }
    void start_find_service(const std::string& instance_id) override { m_discovery->start_find_service(instance_id); }
    void stop_find_service() override { m_discovery->stop_find_service(); }
    bool is_service_available() override { return m_discovery->is_service_available(); }
    void stop() override
    {
        m_stopped.store(true);
        cancel();
    }

private:
    using Read_future =
        decltype(std::declval<Discovery&>().get_proxy()->Read(std::declval<std::map<std::string, std::string>>()));

    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_stopped{false};
    const std::chrono::milliseconds m_limit;
    std::mutex m_mutex;
    Read_future m_outstanding;
    std::unique_ptr<Discovery> m_discovery;
};

// Where the VIN comes from: the configuration ("vin"."value", 17
// characters), the VIN service ("vin"."service_instance_id", which wins), or
// nowhere.
class Vin_source {
public:
    enum class Mode : std::uint8_t { value = 0, service = 1, none = 2 };

    // The handler must not be null: stop() calls it in every mode.
    explicit Vin_source(std::unique_ptr<Vin_handler_if> handler) : m_handler(std::move(handler)) {}

    // `doip` is the DoIP section; a member of the wrong type throws the JSON
    // library's error.
    template <typename Json>
    void set_config(const Json& doip)
    {
        // Reset first, so that a section without a usable vin member leaves no source from an
        // earlier call.
        m_mode = Mode::none;
        m_text.clear();
        if (!doip.is_object() || !doip.contains("vin") || !doip["vin"].is_object()) {
            return;
        }
        const auto& vin = doip["vin"];
        if (vin.contains("service_instance_id")) {
            m_mode = Mode::service;
            m_text = vin["service_instance_id"].template get<std::string>();
        } else if (vin.contains("value")) {
            m_mode = Mode::value;
            m_text = vin["value"].template get<std::string>();
        }
    }

    void start_find_service()
    {
        if (m_mode == Mode::service) {
            m_handler->start_find_service(m_text);
        }
    }
    void stop_find_service()
    {
        if (m_mode == Mode::service) {
            m_handler->stop_find_service();
        }
    }
    void cancel()
    {
        if (m_mode == Mode::service) {
            m_handler->cancel();
        }
    }
    void stop() { m_handler->stop(); }

    // True with the 17 bytes written.
    bool get_vin(std::uint8_t* out)
    {
        switch (m_mode) {
        case Mode::service: {
            const Vin vin = m_handler->read();
            // One zero byte anywhere refuses the VIN; this catches the all-zero failure result and
            // also a VIN of 16 characters padded with a zero.
            for (const auto byte : vin) {
                if (byte == 0) {
                    return false;
                }
            }
            std::copy(vin.begin(), vin.end(), out);
            return true;
        }
        case Mode::value:
            // Shorter or longer text is refused, because exactly 17 bytes go to out, for which the
            // caller must provide the room.
            if (m_text.size() != 17) {
                return false;
            }
            std::copy(m_text.begin(), m_text.end(), out);
            return true;
        default:
            return false;
        }
    }

    Mode mode() const { return m_mode; }

private:
    std::unique_ptr<Vin_handler_if> m_handler;
    Mode m_mode = Mode::none;
    // The instance id in service mode, the VIN text in value mode.
    std::string m_text;
};

} // namespace oz::dm::doip::app_interface
