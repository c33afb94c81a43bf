#pragma once

// Lookups through a proxy's child list, for every kind of proxy that holds
// one: each holds the list's lock only for the look at its own children,
// never while a child's lookup runs (that one may fetch).

#include <memory>

#include "ara/rest/uuid.h"
#include "wexa/base_xobject.h"
#include "wexa/container.h"

namespace wexa::detail {

// The child with `id`, or empty.
template <class Child>
std::shared_ptr<Child> ChildByUuid(Container<Child>& list, const ara::rest::Uuid& id)
{
    const auto lock = list.LockChildren();
    const auto it = list.FindByUuid(id.ToString());
    return it == list.end() ? std::shared_ptr<Child>() : *it;
}

// The child that `own` finds (an iterator into `list`), else the first hit
// of `below` (a child's own lookup) over a copy of the list.
template <class Child, class Own, class Below>
std::shared_ptr<BaseXObject> FindHereThenBelow(Container<Child>& list, Own&& own, Below&& below)
{
    {
        const auto lock = list.LockChildren();
        const auto it = own();
        if (it != list.end()) {
            return *it;
        }
    }
    for (const auto& child : list.GetChildren()) {
        if (auto hit = below(*child)) {
            return hit;
        }
    }
    return {};
}

} // namespace wexa::detail
