#pragma once

#include <atomic>
#include <cstdint>

#include "nx/com/runtime/payload.h"

namespace oz::com::connector {

// The consumer's end of one call's reply, shared by every copy of the reply
// handler the provider was given. A provider that lets go of the call without
// answering (a skeleton not accepting calls while it starts or stops, a
// method without handler) leaves the consumer waiting for ever; the last copy
// going answers such a call "not available" instead, unless the consumer
// withdrew it first. A derived class says where an answer goes, in the same
// allocation as the guard.
class Reply_guard {
public:
    Reply_guard() = default;
    virtual ~Reply_guard() = default;

    Reply_guard(const Reply_guard&) = delete;
    Reply_guard& operator=(const Reply_guard&) = delete;

    // Any thread; only the first answer is delivered.
    void answer(std::uint8_t code, nx::com::runtime::Serialized_payload payload);
    // The consumer no longer waits for the call: an unanswered end stays
    // silent. A real answer still goes through.
    void withdraw() noexcept;

protected:
    // The derived class's destructor calls it first, while deliver still works.
    void answer_if_unanswered() noexcept;

private:
    virtual void deliver(std::uint8_t code, nx::com::runtime::Serialized_payload payload) = 0;

    std::atomic<bool> m_answered{false};
    std::atomic<bool> m_withdrawn{false};
};

} // namespace oz::com::connector
