#pragma once

// A small hand-written binding of one service interface, written the way
// generated bindings use the runtime: the skeleton of echo_skeleton.h,
// and here what it shares with the callers that reach it through a port.
//
// Interface "echo_svc": event 0 carries a 32-bit counter (big endian);
// method 0 echoes its payload, method 1 answers with the reply code given in
// its first byte (the rest of the request is the error's data), method 2
// answers once the skeleton's gate opens.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "nx/com/runtime/payload.h"
#include "nx/com/runtime/service_handle.h"
#include "oz/com/cpp_binding/shared_payload.h"

namespace oz::com::cpp_binding::proxy::test::binding {

using nx::com::runtime::Serialized_payload;
using nx::com::runtime::Service_handle;

inline const std::string service_id = "echo_svc";
// One event, three methods.
inline constexpr std::uint32_t description = 0x00030001;
inline constexpr std::uint16_t method_echo = 0;
inline constexpr std::uint16_t method_fail = 1;
inline constexpr std::uint16_t method_slow = 2;
inline constexpr std::uint16_t event_counter = 0;

inline constexpr std::uint8_t level_fatal = 1;

inline std::shared_ptr<std::vector<std::uint8_t>> buffer_of(const std::vector<std::uint8_t>& bytes)
{
    auto buffer = get_shared_payload(bytes.size());
    buffer->assign(bytes.begin(), bytes.end());
    return buffer;
}

inline Serialized_payload payload_from(const std::shared_ptr<std::vector<std::uint8_t>>& buffer)
{
    return Serialized_payload{0, nx::com::runtime::Payload_view(buffer)};
}

inline std::vector<std::uint8_t> encode(std::uint32_t value)
{
    return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

inline std::uint32_t decode(const Serialized_payload& payload)
{
    if (payload.payload.size() < 4) {
        throw std::out_of_range("Read beyond the end of the data buffer");
    }
    const auto* b = payload.payload.begin;
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

} // namespace oz::com::cpp_binding::proxy::test::binding
