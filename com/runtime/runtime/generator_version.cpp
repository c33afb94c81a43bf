#include "oz/com/runtime/generator_version.h"

namespace oz::com::runtime {

const char* generator_version = "nogen";

} // namespace oz::com::runtime
