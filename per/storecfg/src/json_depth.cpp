/*
 * Measures bracket nesting in one pass over the text, without parsing it or allocating, and stops
 * at the first bracket beyond the limit. `{"a":[1]}` reaches depth 2: false for 2 levels, true for
 * 1.
 */
#include "configuration_helper/json_depth.h"

namespace configuration_helper {

bool json_nests_deeper_than(std::string_view text, std::size_t levels) noexcept
{
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > levels) {
                return true;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            // Not reached at depth 0, where the unsigned count would wrap.
            --depth;
        }
    }
    return false;
}

} // namespace configuration_helper
