#pragma once

#include <string_view>

namespace ara::rest {

// True when `text` is an absolute path that parses back to itself: it starts
// with "/", has no empty segment, and every other byte is one that path
// encoding writes as it stands ("%", "?" and "#" never are). Such a text is
// its own encoded and decoded form.
bool IsPlainPath(std::string_view text);

} // namespace ara::rest
