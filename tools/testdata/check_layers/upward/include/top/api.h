/*
 * Declares top::twice, which takes no argument and returns an int.
 */
#pragma once

namespace top {
int twice();
}
