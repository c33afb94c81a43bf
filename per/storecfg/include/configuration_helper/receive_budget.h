#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace configuration_helper {

// The bytes that the messages received on a group of connections (those of
// one client, say) may hold at once. A `JsonSocket` takes a message's
// announced length from it before it makes room for the text, and gives it
// back when its owner asks for the next message or the socket goes: the
// message is covered while it is read and while it is served. Any thread.
class Receive_budget {
public:
    virtual ~Receive_budget() = default;

    // Waits until `bytes` fit, or until nobody wants them any more:
    // `connected` dropped (the connection was shut down; `wake` tells), or
    // `gone` (asked now and then while it waits) says the peer went. False
    // then, nothing taken.
    virtual bool take(std::uint32_t bytes, const std::atomic<bool>& connected, const std::function<bool()>& gone) = 0;
    virtual void give_back(std::uint32_t bytes) noexcept = 0;
    // Makes the waits in `take` look at their connection again (called once
    // a connection was shut down).
    virtual void wake() noexcept = 0;
};

} // namespace configuration_helper
