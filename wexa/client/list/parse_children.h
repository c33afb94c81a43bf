#pragma once

// The children named by a list's "data" array, for every kind of proxy
// that holds a list (a resource's elements, a service's resources).

#include <exception>
#include <memory>

#include "ara/log/logger.h"
#include "ara/rest/ogm/array.h"
#include "ara/rest/ogm/object.h"
#include "wexa/container.h"
#include "wexa/xobject.h"

namespace wexa::detail {

// Every direct object of `array` that `parse` makes a child of (an empty
// pointer: no child object), with `parent` set; with `reuse` a child that
// `kept` already holds comes back as the kept object. A child that `parse`
// refuses is skipped with the warning "<skipped><owner's uri>: <error>":
// the rest of the list still counts, so a merge does not drop the children
// after that one.
template <class Child, class Parse>
typename Container<Child>::List ParseChildren(const XObject& owner, Container<Child>& kept,
                                              const std::shared_ptr<BaseXObject>& parent,
                                              const ara::rest::ogm::Array& array, bool reuse, const char* skipped,
                                              Parse&& parse)
{
    namespace ogm = ara::rest::ogm;
    typename Container<Child>::List result{
        ara::rest::StdAllocator<std::shared_ptr<Child>>(ara::rest::GetDefaultAllocator())};
    for (const auto& value : array) {
        if (!value || value->GetType() != ogm::kObject) {
            continue;
        }
        std::shared_ptr<Child> child;
        try {
            child = parse(static_cast<const ogm::Object&>(*value));
        } catch (const std::exception& error) {
            owner.GetLogger().LogWarn() << skipped << owner.GetUri().ToString(false) << ": " << error.what();
            continue;
        }
        if (child) {
            result.push_back(std::move(child));
        }
    }
    if (reuse) {
        // One look-up each in an index of the list, not a walk of it.
        kept.ReplaceByExisting(result);
    }
    for (const auto& child : result) {
        child->SetParent(parent);
    }
    return result;
}

} // namespace wexa::detail
