#pragma once

// The recursive finds of the server and its services: a match among the
// node's own children first, else the first match below one of them.

#include <memory>

#include "wexa/base_xobject.h"
#include "wexa/container.h"

namespace wexa::nodes {

// `found` is the node's own find in `list`, taken under the list's lock,
// which the caller holds for the whole walk; `below` is the same find in
// one child.
template <typename Child, typename Below>
std::shared_ptr<BaseXObject> FoundOrBelow(Container<Child>& list, typename Container<Child>::iterator found,
                                          Below below)
{
    if (found != list.end()) {
        return *found;
    }
    for (const auto& child : list.GetChildren()) {
        if (auto match = child ? below(*child) : nullptr) {
            return match;
        }
    }
    return nullptr;
}

} // namespace wexa::nodes
