#include "dcm/access_permission/p2_timing.h"

#include "oz/dm/foundation/logging.h"

namespace oz::dm::dcm::access_permission {

P2_timing::P2_timing(std::uint16_t p2, std::uint32_t p2_star, std::uint16_t p2_adjust)
    : p2(p2), p2_star(p2_star), p2_adjust(p2_adjust)
{
    if (p2_adjust > p2 || p2_adjust > p2_star) {
        OZ_DM_LOG_ERROR("P2 adjust timing parameter must be smaller than p2 timings");
        // Unadjusted times are late by the margin but never negative.
        this->p2_adjust = 0;
    }
}

} // namespace oz::dm::dcm::access_permission
