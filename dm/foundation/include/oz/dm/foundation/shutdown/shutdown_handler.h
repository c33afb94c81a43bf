#pragma once

// The contract of a shutdown-handler library: a shared library, not part of
// the daemon, that the configuration names and that may ask the daemon to
// terminate, retain or resume its components. It exports with C linkage
//   Shutdown_handler* create();
//   void destroy(Shutdown_handler*);
// and builds against this declaration.

#include <cstdint>

#include "oz/dm/foundation/shutdown/shutdown_types.h"

namespace oz::dm::foundation::shutdown {

inline constexpr std::uint16_t shutdown_interface_version = 256;

class Shutdown_handler {
public:
    // The daemon never deletes the object; it calls the library's "destroy".
    virtual ~Shutdown_handler() = default;
    // The library keeps a copy and may call it from any of its threads, any
    // number of times, until "destroy" returns.
    virtual void register_callback(Shutdown_callback callback) = 0;
    virtual std::uint16_t version() { return shutdown_interface_version; }
};

using Create_shutdown_handler = Shutdown_handler* (*)();
using Destroy_shutdown_handler = void (*)(Shutdown_handler*);

} // namespace oz::dm::foundation::shutdown
