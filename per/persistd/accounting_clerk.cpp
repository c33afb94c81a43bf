/*
 * Passes one connection's reports and questions to the keeper under a fixed port key; the keeper
 * is held by reference and must outlive the clerk.
 */
#include "accounting_clerk.h"

#include <utility>

namespace persistency {

Accounting_clerk::Accounting_clerk(Statistics_keeper& keeper_, Port_key key_, bool flash_protection)
    : keeper(keeper_), key(std::move(key_))
{
    // Reads the member key, because key_ has already been moved from.
    keeper.set_flash_protection(key, flash_protection);
}

std::uint64_t Accounting_clerk::bytes_left() { return keeper.bytes_left(key); }

void Accounting_clerk::count_written_bytes(std::uint64_t bytes) { keeper.count_written_bytes(key, bytes); }

void Accounting_clerk::count_read_bytes(std::uint64_t bytes) { keeper.count_read_bytes(key, bytes); }

void Accounting_clerk::count_set_value() { keeper.count_set_value(key); }

bool Accounting_clerk::is_read_only() { return keeper.is_read_only(key); }

} // namespace persistency
