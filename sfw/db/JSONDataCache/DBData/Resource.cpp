#include "sfw/db/JSONDataCache/DBData/Resource.h"

#include <Poco/Exception.h>

namespace Wexa {
namespace DBData {

Resource::Resource(Service& parent) : parent(parent) {}

Resource::~Resource() = default;

Resource& Resource::operator=(const Resource& other)
{
    if (this == &other) {
        return *this;
    }
    // The parent is a binding, not part of the definition: assigning a
    // resource of another service must not rewrite this one's service.
    XObjectBase::operator=(other);
    element = other.element;
    description = other.description;
    spec = other.spec;
    endpoints = other.endpoints;
    return *this;
}

void Resource::setElement(const Element::Ptr& value)
{
    if (value.isNull()) {
        return;
    }
    if (&value->getResource() != this) {
        throw Poco::BugcheckException("Can not add element with different parent");
    }
    element = value;
}

}  // namespace DBData
}  // namespace Wexa
