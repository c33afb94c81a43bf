#pragma once

#include <cstdint>

namespace oz::com::cpp_binding {

// How a skeleton runs the method calls that reach it. Any other value is
// treated like `poll`.
enum class Method_call_processing_mode : std::uint8_t {
    poll = 0, // only when the application polls for the next call
    event = 1, // as they arrive, concurrently, on the provider pool
    event_single_thread = 2, // as they arrive, one at a time in arrival order
};

} // namespace oz::com::cpp_binding
