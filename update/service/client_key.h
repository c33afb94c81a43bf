#pragma once

// Whom a client's places count for in the platform's one accounting
// (`oz::plk::peers`): the sessions of the session registry and the requests
// waiting for the service's workers.

#include <cstdint>

#include "oz/plk/peers/peer.h"
#include "service/service_manager.h"

namespace ara::ucm::service {

// The client's process; where the runtime names no process, its connection,
// counted as a process and a user of its own; named not at all, `fresh` (a
// number the caller gives out once), so that it counts in the total only.
// The keys of their own lie above every user id the platform gives out.
oz::plk::peers::Peer client_key(const Client& client, std::uint32_t fresh);

} // namespace ara::ucm::service
