#pragma once

// What the vehicle-bus link hears, raised on the host dispatcher that the
// framework published in the process's service locator: the bus's state as
// IPC status and its messages as received IPC messages, synchronously on
// the link's reader thread, from records the host owns only for the call
// (sfwhost::Driver). The mapping services of the process take them from
// there. Without a published dispatcher (the framework not started) what
// arrives is dropped and said so. Each is one "host: " line.

#include <cstdint>

#include "vbus_link.h"

namespace sfwhost {

class Dispatcher_feed : public Vbus_link::Listener {
public:
    void ipc_status(uint32_t module_address, Wexa_IPC_States_t state) override;
    void ipc_message(uint32_t sender, const uint8_t* message, uint32_t length) override;
};

}  // namespace sfwhost
