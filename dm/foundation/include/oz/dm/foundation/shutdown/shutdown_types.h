#pragma once

#include <cstdint>
#include <functional>

namespace oz::dm::foundation::shutdown {

enum class Shutdown_type : std::uint8_t { terminate = 0, retention = 1, resume = 2 };

enum class Shutdown_component : std::uint8_t { dcm = 0, dem = 1, both = 2 };

// `failed`: the request was carried out but its persistent data could not be
// written, so the caller must not take the retention for done.
enum class Shutdown_return_type : std::uint8_t { ok = 0, already_terminating = 1, unknown_reason = 2, failed = 3 };

using Shutdown_callback = std::function<Shutdown_return_type(Shutdown_type, Shutdown_component)>;

} // namespace oz::dm::foundation::shutdown
