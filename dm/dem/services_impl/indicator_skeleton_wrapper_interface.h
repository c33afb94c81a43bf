#pragma once

#include <cstdint>

namespace oz::dm::dem {

// Publishes a warning indicator's IndicatorStatus field.
class Indicator_skeleton_wrapper_interface {
public:
    virtual void update_indicator_status(std::uint8_t status) = 0;

protected:
    ~Indicator_skeleton_wrapper_interface() = default;
};

} // namespace oz::dm::dem
