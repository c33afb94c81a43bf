#pragma once

// All value types of the generic runtime layer in one include.
#include "nx/com/runtime/client.h"
#include "nx/com/runtime/connector_configuration.h"
#include "nx/com/runtime/event_state.h"
#include "nx/com/runtime/instance_id.h"
#include "nx/com/runtime/method_call.h"
#include "nx/com/runtime/method_result.h"
#include "nx/com/runtime/payload.h"
#include "nx/com/runtime/return_code.h"
#include "nx/com/runtime/service_handle.h"
#include "nx/com/runtime/service_id.h"
