#pragma once

// How many rounds the soak and crash loops of the tests run. The default run
// keeps each test within a few seconds while still hitting the races and
// torn writes these loops were written for; NX_TEST_LONG=1 (tools/test-long)
// runs the long counts.

#include <cstdlib>
#include <string_view>

namespace nx::testing {

inline bool long_run()
{
    const char* text = std::getenv("NX_TEST_LONG");
    return text != nullptr && *text != '\0' && std::string_view(text) != "0";
}

// `short_count` by default, `long_count` under NX_TEST_LONG.
inline int rounds(int short_count, int long_count) { return long_run() ? long_count : short_count; }

} // namespace nx::testing
