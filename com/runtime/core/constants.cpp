// The only exported data of the runtime's value types.

#include "nx/com/runtime/instance_id.h"
#include "nx/com/runtime/method_call.h"

namespace nx::com::runtime {

const char* const Instance_id::Any = "*";
const char* const Instance_id::any = "*";
const char* const Instance_id::none = "";

const Method_call_mode::Normal_tag Method_call_mode::t_normal{};
const Method_call_mode::Fire_and_forget_tag Method_call_mode::t_fire_and_forget{};

} // namespace nx::com::runtime
