#pragma once

#include <cstdint>

namespace oz::com::service::net {

struct Result {
    // One byte. The low four bits are 0 for a good outcome.
    enum Code : std::uint8_t {
        success = 0x10, // accept: the socket accepts or receives
        failure = 0x11, // accept: the socket did not start
        connected = 0x20, // first handler call of every new connection
        closed = 0x22, // ended in order (peer, local side or handler's answer)
        error = 0x23, // a read failed; the connection has ended
        connect_failed = 0x24, // connect failed or the connection was refused
        data = 0x30, // a read completed with exactly the bytes asked for
    };
};

} // namespace oz::com::service::net
