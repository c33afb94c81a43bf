/*
 * Defines the fixed message that bad_optional_access reports through what().
 */
#include "nx/com/optional.h"

namespace nx::com {

const char* bad_optional_access::what() const noexcept { return "bad optional access"; }

} // namespace nx::com
