#pragma once

#include <poll.h>

namespace oz::plk::peers {

// Whether the peer of a connected stream socket has closed or reset its end,
// asked without waiting: the probe a place gives its table, which may ask it
// while a newcomer waits for room.
inline bool hung_up(int descriptor) noexcept
{
    pollfd entry{descriptor, POLLRDHUP, 0};
    return ::poll(&entry, 1, 0) == 1 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

} // namespace oz::plk::peers
