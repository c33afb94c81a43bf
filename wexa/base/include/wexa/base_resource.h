#pragma once

// wexa::BaseResource<T>: the child list of a node whose children are
// elements (a resource, server or client side), with the resource's
// description query.

#include <string>

#include "wexa/container.h"

namespace wexa {

template <typename T>
class BaseResource : public Container<T> {
public:
    virtual std::string GetDescription() = 0;
};

} // namespace wexa
