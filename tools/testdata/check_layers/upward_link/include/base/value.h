/*
 * Declares base::value, the int that top::twice doubles in top/api.cpp.
 */
#pragma once

namespace base {
int value();
}
