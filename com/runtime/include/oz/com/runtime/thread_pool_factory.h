#pragma once

#include <cstdint>

#include "nx/com/interface.h"

namespace oz::com {
class static_thread_pool;
} // namespace oz::com

namespace oz::com::runtime {

// The runtime's two fixed pools for callbacks into application code: index 0
// serves the consumer side (proxies build their strands on it), index 1 the
// provider side (skeletons run their method processors on it).
class Thread_pool_factory : public nx::com::Interface {
public:
    // Only 0 and 1 exist; any other index throws std::out_of_range.
    virtual oz::com::static_thread_pool& get_thread_pool(std::uint8_t index) = 0;
};

} // namespace oz::com::runtime
