/*
 * Doubles base::value, so linking top::twice needs a definition of it.
 */
#include "top/api.h"

#include "base/value.h"

int top::twice() { return 2 * base::value(); }
