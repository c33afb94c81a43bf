#pragma once

#include <cstdint>

namespace oz::dm::dem {

// Publishes an operation cycle's State field.
class Operation_cycle_skeleton_wrapper_interface {
public:
    virtual void update_state(std::uint8_t state) = 0;

protected:
    ~Operation_cycle_skeleton_wrapper_interface() = default;
};

} // namespace oz::dm::dem
