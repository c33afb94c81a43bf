/*
 * Defines base::value as the constant 21 and also includes top/api.h.
 */
#include "base/value.h"

#include "top/api.h"

int base::value() { return 21; }
