#pragma once

#include <cstdint>

#include "oz/com/identity.h"

namespace oz::com::connector {

// One consumer's connection to a provider of this process, as the provider
// sees it: who the consumer is and which of its connections this is.
struct Caller {
    // The consumer process's credentials (SO_PEERCRED) for a consumer in
    // another process, this process's own for one inside it; kind none for a
    // consumer that stands in for another party and named none.
    oz::com::Identity identity;
    // Told apart from every other connection this process has had; 0 for none.
    std::uint64_t connection{0};
};

// The consumer whose method call this thread is handing to its provider, or
// whose call the provider's handler is running on this thread; null outside
// of both. A skeleton's method handler reads it on the thread it is called
// on, before it returns.
const Caller* current_caller() noexcept;

// Makes a caller the current one on this thread while it lives.
class Current_caller_scope {
public:
    explicit Current_caller_scope(const Caller* caller) noexcept;
    ~Current_caller_scope();

    Current_caller_scope(const Current_caller_scope&) = delete;
    Current_caller_scope& operator=(const Current_caller_scope&) = delete;

private:
    const Caller* m_outer;
};

} // namespace oz::com::connector
