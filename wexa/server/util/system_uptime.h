#pragma once

// The kernel's uptime counter, behind one call so the rest of the library
// holds no system call.

#include <cstdint>
#include <optional>

namespace wexa::util::detail {

// Whole seconds since boot, or nothing when the kernel does not say.
std::optional<std::uint64_t> SystemUptimeSeconds() noexcept;

} // namespace wexa::util::detail
