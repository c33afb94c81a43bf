#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace ara::rest::impl {

// The six-byte hardware address of a network interface of the calling
// thread's network namespace, in the order the interface reports it.
std::optional<std::array<std::uint8_t, 6>> read_hardware_address(const char* interface_name);

} // namespace ara::rest::impl
