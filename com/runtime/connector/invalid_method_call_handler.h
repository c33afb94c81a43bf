#pragma once

#include "oz/com/connector/method_call_handler.h"

namespace oz::com::connector {

// Answers every call at once with reply code 0xFF and an empty payload and
// returns no call handle: the service is not available.
Method_call_handler get_invalid_method_call_handler();

} // namespace oz::com::connector
