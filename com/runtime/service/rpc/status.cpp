/*
 * Maps a connection status to a fixed English phrase; the results are string literals, so callers
 * may keep the pointer and must not free it, and a value outside the enumerators gives "INVALID".
 */
#include "oz/com/service/rpc/connection.h"

namespace oz::com::service::rpc {

const char* to_string(Connection::Status status) noexcept
{
    switch (status) {
    case Connection::Status::connection_established:
        return "connection established";
    case Connection::Status::connection_error:
        return "connection error";
    case Connection::Status::connection_closed:
        return "connection closed";
    case Connection::Status::connection_declined:
        return "connection declined";
    case Connection::Status::communication_syntax_error:
        return "communication syntax error";
    }
    return "INVALID";
}

} // namespace oz::com::service::rpc
