#pragma once

#include <array>
#include <cstdint>

namespace oz::com {

// Who is calling, as the access-control checks see it: a kind byte followed by
// the kind's data. The default value is all zero, the kind none.
struct Identity {
    enum class Kind : std::uint8_t {
        none = 0,
        posix = 1,
        tcp_ip = 2,
    };

    struct Posix {
        std::uint32_t process_id;
        std::uint32_t user_id;
        std::uint32_t group_id;
    };

    struct Tcp_ip {
        std::uint16_t port; // host order
        std::uint8_t ip_version; // 4 or 6
        std::array<std::uint8_t, 16> address; // network order; 4 bytes used for version 4
    };

    Kind kind{Kind::none};
    // Tcp_ip first: it is the larger one, so value-initialising it clears
    // every byte that either kind uses.
    union {
        Tcp_ip tcp_ip;
        Posix posix;
    };

    Identity() noexcept : tcp_ip{} {}
};

} // namespace oz::com
