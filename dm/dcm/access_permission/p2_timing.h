#pragma once

#include <cstdint>

namespace oz::dm::dcm::access_permission {

// The server timing of one session, in milliseconds. The adjustment is the
// margin by which the response-pending timer fires before P2 or P2* runs
// out; it never exceeds either of them.
class P2_timing {
public:
    P2_timing(std::uint16_t p2, std::uint32_t p2_star, std::uint16_t p2_adjust);

    std::uint16_t get_p2() const { return p2; }
    // P2* in the 10 ms resolution of the session control response.
    std::uint16_t get_p2_star_10ms() const { return static_cast<std::uint16_t>(p2_star / 10); }
    std::uint32_t get_p2_star() const { return p2_star; }
    std::uint16_t get_p2_adjust() const { return p2_adjust; }
    std::uint32_t get_adjusted_p2() const { return static_cast<std::uint32_t>(p2 - p2_adjust); }
    std::uint32_t get_adjusted_p2_star() const { return p2_star - p2_adjust; }

private:
    std::uint16_t p2;
    std::uint32_t p2_star;
    std::uint16_t p2_adjust;
};

} // namespace oz::dm::dcm::access_permission
