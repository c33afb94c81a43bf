#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace oz::udpnm {

// Storage and the number of valid bytes at its start.
template <typename T>
struct NmBuffer {
    std::vector<T> data;
    std::size_t size = 0;
};

} // namespace oz::udpnm
