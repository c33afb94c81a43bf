#pragma once

// A seam of the process-wide wrapper's slot for the tests, which hold a
// first use between its finding the slot empty and its filling it, to make
// another first use meet it there. Not part of the library's interface: no
// program sets it, and a first use then costs one load.

#include <functional>

namespace oz::tsyn::common::detail {

// Runs on the thread that found the slot empty, right before it fills it,
// with the slot's lock held (the hook must not use the slot itself). Set
// it before the first use and clear it after.
void set_slot_fill_hook(std::function<void()> hook);

} // namespace oz::tsyn::common::detail
