#include "oz/com/payload_buffer_manager.h"

namespace oz::com {

std::shared_ptr<std::vector<std::uint8_t>> Payload_buffer_manager::get_payload_buffer(std::size_t size)
{
    // The deleter's reference keeps the manager alive for as long as any
    // buffer it gave out.
    std::shared_ptr<Payload_buffer_manager> self = shared_from_this();
    auto buffer = std::make_unique<std::vector<std::uint8_t>>();
    buffer->reserve(size);
    return {buffer.release(), [self = std::move(self)](std::vector<std::uint8_t>* released) { delete released; }};
}

} // namespace oz::com
