#pragma once

#include <cstdint>

namespace oz::com::connector {

// Bounds of the event and method ids of a service interface, passed by
// generated code as one 32-bit constant: low half events, high half methods.
struct Service_interface_description {
    std::uint16_t event_id_bound{0};
    std::uint16_t method_id_bound{0};

    constexpr Service_interface_description() noexcept = default;
    constexpr Service_interface_description(std::uint32_t value) noexcept
        : event_id_bound(static_cast<std::uint16_t>(value & 0xFFFFu)),
          method_id_bound(static_cast<std::uint16_t>(value >> 16))
    {}

    constexpr std::uint32_t value() const noexcept
    {
        return (static_cast<std::uint32_t>(method_id_bound) << 16) | event_id_bound;
    }

    friend constexpr bool operator==(const Service_interface_description&,
                                     const Service_interface_description&) = default;
};

} // namespace oz::com::connector
