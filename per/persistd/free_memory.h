#pragma once

namespace persistency {

// Hands the heap's free pages back to the system. The threads of many
// connections leave memory in the allocator's arenas after they end; once
// a client process has gone, the daemon should not keep what it used.
void return_free_memory() noexcept;

} // namespace persistency
