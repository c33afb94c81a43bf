#pragma once

#include <cstdint>

namespace oz::com::connector {

// A number no earlier connection of this process had, never 0. Any thread.
std::uint64_t next_connection_number() noexcept;

} // namespace oz::com::connector
