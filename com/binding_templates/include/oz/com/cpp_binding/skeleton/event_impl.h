#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "nx/com/runtime/payload.h"
#include "oz/com/cpp_binding/application_error_exception.h"
#include "oz/com/cpp_binding/shared_payload.h"
#include "oz/com/cpp_binding/skeleton/pport.h"
#include "oz/com/cpp_binding/skeleton/provided_event_base.h"
#include "oz/com/cpp_binding/trace.h"
#include "oz/com/someip/serialization/dispatch.h"

namespace oz::com::cpp_binding::skeleton {

namespace detail {
void trace_request_update_error(const Pport& port, std::uint16_t event_id) noexcept;
} // namespace detail

// One event (or field notifier) of a skeleton as the port sees it: the
// serialization types its consumers negotiated and, for notifiers, how to
// answer a request for the current value.
template <typename E>
class Event_impl final : public Provided_event_base {
public:
    Event_impl(Pport& port, std::uint16_t event_id, std::function<void()> update_handler = {})
        : m_port(port), m_event_id(event_id), m_update_handler(std::move(update_handler))
    {
        m_port.register_event(m_event_id, this);
    }
    ~Event_impl() override { m_port.unregister_event(m_event_id); }

    Event_impl(const Event_impl&) = delete;
    Event_impl& operator=(const Event_impl&) = delete;

    void request_update() override
    {
        if (m_update_handler) {
            m_update_handler();
        } else {
            detail::trace_request_update_error(m_port, m_event_id);
        }
    }

    void set_serialization_types(const std::vector<std::uint32_t>& types) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_serialization_types = types;
    }

    std::vector<std::uint32_t> serialization_types() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_serialization_types;
    }

    // Encodes the value once per negotiated type 0 and hands the payloads to
    // all subscribers, or with `requested` only to those that asked for the
    // current value. Nothing goes out while no type is negotiated.
    template <typename T>
    void send(const T& value, bool requested = false) const
    {
        std::vector<nx::com::runtime::Serialized_payload> payloads;
        for (const auto type : serialization_types()) {
            if (type != nx::com::runtime::serialization_type_default) {
                continue;
            }
            auto buffer = get_shared_payload(sizeof(T));
            oz::com::someip::serialization::serialize_dispatch(*buffer, value, binding_properties);
            payloads.push_back({nx::com::runtime::serialization_type_default, nx::com::runtime::Payload_view(buffer)});
        }
        if (payloads.empty()) {
            return;
        }
        trace::emit(m_port.get_logger(), trace::level_debug, requested ? "Event_update_tx_unicast" : "Event_update_tx",
                    [&](trace::Message& m) {
                        m.number("2_Event_id", m_event_id);
                        trace::add_trace_data(m.data(), value);
                    });
        if (requested) {
            m_port.update_requested_event(m_event_id, std::move(payloads));
        } else {
            m_port.update_event(m_event_id, std::move(payloads));
        }
    }

    std::uint16_t event_id() const noexcept { return m_event_id; }

private:
    Pport& m_port;
    const std::uint16_t m_event_id;
    mutable std::mutex m_mutex;
    const std::function<void()> m_update_handler;
    std::vector<std::uint32_t> m_serialization_types{nx::com::runtime::serialization_type_invalid};
};

} // namespace oz::com::cpp_binding::skeleton
