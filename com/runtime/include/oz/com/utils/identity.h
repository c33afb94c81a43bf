#pragma once

#include "oz/com/identity.h"

namespace oz::com::utils {

// Process id, user id and group id of the calling process, read at each call.
Identity::Posix current_posix_identity() noexcept;

// The calling process as a POSIX identity; all other bytes zero.
Identity current_identity() noexcept;

} // namespace oz::com::utils
