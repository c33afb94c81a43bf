/*
 * Tracks, per thread, which caller is current for the length of a scope, and numbers connections
 * across the whole process.
 */
#include "oz/com/connector/caller.h"

#include <atomic>
#include <utility>

#include "caller_numbers.h"

namespace oz::com::connector {

namespace {

thread_local const Caller* current = nullptr;

std::atomic<std::uint64_t> last_connection{0};

} // namespace

const Caller* current_caller() noexcept { return current; }

Current_caller_scope::Current_caller_scope(const Caller* caller) noexcept : m_outer(std::exchange(current, caller)) {}

Current_caller_scope::~Current_caller_scope() { current = m_outer; }

// fetch_add returns the old value, so the first number is 1.
std::uint64_t next_connection_number() noexcept { return last_connection.fetch_add(1, std::memory_order_relaxed) + 1; }

} // namespace oz::com::connector
