#pragma once

#include <memory>

#include "nx/com/log/logger.h"
#include "nx/com/optional.h"
#include "nx/com/shared_owner.h"
#include "oz/com/runtime/component.h"
#include "oz/com/service/net/endpoint.h"

namespace oz::com::runtime {

// A new root, constructed but not started. In stub mode the endpoint is
// ignored; in daemon mode without an endpoint the daemon's socket is taken
// from NX_ARASVCBROKERD and NX_ARACOM_ABSTRACT_UDS, else the default path.
std::shared_ptr<Component> create_component(nx::com::Shared_owner<nx::com::log::Logger> logger, bool stub_mode,
                                            nx::com::optional<oz::com::service::net::Endpoint> daemon_endpoint);

} // namespace oz::com::runtime
