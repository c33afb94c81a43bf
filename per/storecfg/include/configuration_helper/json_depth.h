#pragma once

#include <cstddef>
#include <string_view>

namespace configuration_helper {

// Whether a JSON text nests arrays and objects deeper than `levels`
// (brackets inside strings do not count); looks, never parses. The JSON
// library parses any depth, but copying, comparing or printing a value
// recurses once per level, so a text nested deeply enough overflows the
// stack of whoever does that: the readers of configurations, limits,
// statistics and messages refuse such a text as if it were not JSON.
bool json_nests_deeper_than(std::string_view text, std::size_t levels) noexcept;

// Deeper than any configuration, limits or statistics file of ours nests.
inline constexpr std::size_t deepest_file_json = 64;

} // namespace configuration_helper
