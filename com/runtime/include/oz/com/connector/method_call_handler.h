#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "nx/com/runtime/method_call.h"
#include "nx/com/runtime/payload.h"

namespace oz::com::connector {

// Receives the one-byte reply code and the reply payload of a method call.
// Move-only: one call has one reply handler, and a handler that holds a smart
// pointer is kept without an allocation of its own.
using Reply_handler = std::move_only_function<void(std::uint8_t, nx::com::runtime::Serialized_payload)>;

// The provider's entry for method calls: method id, request payload and the
// reply handler (empty when no reply is wanted). The returned handle stands for
// the call in flight and may be empty.
using Method_call_handler = std::function<std::shared_ptr<nx::com::runtime::Method_call>(
    std::uint16_t, nx::com::runtime::Serialized_payload, Reply_handler&&)>;

} // namespace oz::com::connector
