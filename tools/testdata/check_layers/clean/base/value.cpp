/*
 * Defines base::value as the constant 21, needing only its own header.
 */
#include "base/value.h"

int base::value() { return 21; }
