#pragma once

#include <cstdint>
#include <string>

namespace oz::com::service::net {

// The scope id for an interface text: 0 for an empty text, the index of the
// network interface of that name, else the text's leading decimal digits
// (0 when there are none).
std::uint64_t get_scope_id(const std::string& interface_text);

} // namespace oz::com::service::net
