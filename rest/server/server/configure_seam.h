#pragma once

// A seam of a server's construction for the tests, which hold it after it
// read its instance's entry and bound the bindings, before it stores the
// ports in use in that entry, to make another change of the entry land
// there. Not part of the library's interface; empty in every program.

#include <functional>
#include <string>

namespace ara::rest::impl::detail {

// Runs on the constructing thread with the instance's identifier, with no
// lock held; set it before the server is made and clear it after.
void SetConfigureHook(std::function<void(const std::string&)> hook);

} // namespace ara::rest::impl::detail
