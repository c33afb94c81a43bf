/*
 * Writes a channel state to a stream as a short word; any value without its own case prints as
 * Init.
 */
#include "ara/rest/crypto/channel.h"

namespace ara::rest::crypto {

std::ostream& operator<<(std::ostream& out, ChannelState state)
{
    switch (state) {
    case ChannelState::Setup:
        return out << "Setup";
    case ChannelState::Open:
        return out << "Open";
    case ChannelState::Closed:
        return out << "Closed";
    default:
        return out << "Init";
    }
}

} // namespace ara::rest::crypto
