#include "nx/com/interface.h"

namespace nx::com {

Interface::~Interface() = default;

} // namespace nx::com
