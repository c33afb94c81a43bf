#pragma once

#include <cstddef>
#include <cstdint>

namespace oz::com::connector::fuzz {

// Reads the bytes as a sequence of connector operations (offers, withdrawals,
// finds, consumers coming and going, subscriptions, calls, access decisions,
// stops) and runs them against a connector component of its own, with or
// without access control. Everything it built is stopped and released before
// it returns; a hang or a broken invariant aborts the process.
void run_operations(const std::uint8_t* data, std::size_t size);

} // namespace oz::com::connector::fuzz
