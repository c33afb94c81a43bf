#pragma once

#include "nx/com/interface.h"

namespace nx::com::runtime {

// Handle of one method call in flight, always held through std::shared_ptr.
// Releasing the last reference ends the caller's interest in the call.
class Method_call : public nx::com::Interface {};

// Tags selecting the call_method overload.
struct Method_call_mode {
    struct Normal_tag {};
    struct Fire_and_forget_tag {};

    static const Normal_tag t_normal;
    static const Fire_and_forget_tag t_fire_and_forget;
};

} // namespace nx::com::runtime
