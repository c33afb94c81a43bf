#include "oz/com/cpp_binding/shared_payload.h"

#include "oz/com/payload_buffer_manager.h"
#include "oz/com/runtime/component_singleton.h"

namespace oz::com::cpp_binding {

std::shared_ptr<std::vector<std::uint8_t>> get_shared_payload(std::size_t size)
{
    return oz::com::runtime::Component_singleton::get_payload_buffer_manager()->get_payload_buffer(size);
}

} // namespace oz::com::cpp_binding
