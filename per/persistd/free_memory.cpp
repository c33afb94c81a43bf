/*
 * Trims the C library's heap with no padding kept on top.
 */
#include "free_memory.h"

#include <malloc.h>

namespace persistency {

void return_free_memory() noexcept { (void)::malloc_trim(0); }

} // namespace persistency
