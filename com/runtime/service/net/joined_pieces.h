#pragma once

#include <span>

#include "nx/com/runtime/payload.h"

namespace oz::com::service::net {

// The pieces of one transmission copied into one buffer, for a transport that
// must hand them on as one payload (one datagram, one record) and cannot
// gather them where they lie.
nx::com::runtime::Payload_view joined_pieces(std::span<const nx::com::runtime::Payload_view> pieces);

} // namespace oz::com::service::net
