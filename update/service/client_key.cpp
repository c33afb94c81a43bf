/*
 * Picks a client's accounting key, falling back from its process to its connection to the caller's
 * number.
 */
#include "service/client_key.h"

namespace ara::ucm::service {

oz::plk::peers::Peer client_key(const Client& client, std::uint32_t fresh)
{
    if (client.process) {
        return *client.process;
    }
    // Bit 30 keeps the two made-up ranges apart: connection 5 gives 0x80000005, `fresh` 5 gives
    // 0xc0000005.
    const std::uint32_t own = client.connection != 0
        ? 0x80000000u | static_cast<std::uint32_t>(client.connection & 0x3fffffffu)
        : 0xc0000000u | (fresh & 0x3fffffffu);
    return {static_cast<uid_t>(own), static_cast<pid_t>(own & 0x7fffffffu)};
}

} // namespace ara::ucm::service
