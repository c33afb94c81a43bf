#pragma once

#include "ara/per/read_accessor.h"
#include "ara/per/write_accessor.h"

namespace ara::per {

// Reading and writing share one position.
class ReadWriteAccessor : public ReadAccessor, public WriteAccessor {};

} // namespace ara::per
