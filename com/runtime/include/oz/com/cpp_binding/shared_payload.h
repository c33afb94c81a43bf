#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace oz::com::cpp_binding {

// An empty byte buffer with room for at least `size` bytes, from the
// process's payload buffers, for generated bindings to serialise into. Needs a
// runtime held in the process (it need not be started); throws
// oz::com::Illegal_state_exception otherwise.
std::shared_ptr<std::vector<std::uint8_t>> get_shared_payload(std::size_t size);

} // namespace oz::com::cpp_binding
