/*
 * Supplies a stateless handler that runs the reply inside the call itself, on the caller's thread,
 * and skips it when the caller passed an empty one.
 */
#include "invalid_method_call_handler.h"

#include <utility>

#include "nx/com/runtime/return_code.h"

namespace oz::com::connector {

Method_call_handler get_invalid_method_call_handler()
{
    return [](std::uint16_t, nx::com::runtime::Serialized_payload,
              Reply_handler&& reply) -> std::shared_ptr<nx::com::runtime::Method_call> {
        if (reply) {
            reply(nx::com::runtime::reply_code_service_not_available, nx::com::runtime::Serialized_payload{});
        }
        return nullptr;
    };
}

} // namespace oz::com::connector
