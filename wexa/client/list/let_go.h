#pragma once

// A child that a proxy lets go on purpose (the application's Remove): taken
// out of its list and unlinked (its parent, and its client where it has one
// of its own) in one hold of the list's lock, with no remove callback. In two
// holds, a look and then the erase, a thread that removed the child in
// between and added it to another list had its new parent and client
// cleared by the late unlinking.

#include <functional>
#include <memory>

#include "wexa/base_xobject.h"
#include "wexa/container.h"

namespace wexa::detail {

// A seam for the tests, which hold a Remove once it has found its child (the
// list's lock held, nothing unlinked yet) to make another thread's change of
// the list meet it there. Not part of the library's interface; empty in
// every program. Set it before the Removes it is meant for and clear it
// after they ended.
void SetLetGoHook(std::function<void(const BaseXObject& child)> hook);
void LetGoFound(const BaseXObject& child);

// True when `child` was in `list` and is let go; `unlink` runs under the
// list's lock once it is out.
template <class Child, class Unlink>
bool LetChildGo(Container<Child>& list, const std::shared_ptr<Child>& child, Unlink&& unlink)
{
    return list.EraseChildWithoutCallback(child, [&] {
        LetGoFound(*child);
        unlink();
    });
}

} // namespace wexa::detail
