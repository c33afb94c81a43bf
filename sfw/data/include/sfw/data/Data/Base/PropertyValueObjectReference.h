#ifndef SFW_DATA_DATA_BASE_PROPERTYVALUEOBJECTREFERENCE_H
#define SFW_DATA_DATA_BASE_PROPERTYVALUEOBJECTREFERENCE_H

// A value that points at another object without owning it. The concrete
// reference class supplies parsing, rendering, validity and the order.

#include "sfw/data/Data/Base/PropertyValue.h"

namespace Wexa {
namespace Data {
namespace Base {

template <typename T>
class PropertyValueObjectReference : public PropertyValue<T*> {
public:
    bool isReference() const override { return true; }

protected:
    explicit PropertyValueObjectReference(T* value) : PropertyValue<T*>(value) {}
    PropertyValueObjectReference(const PropertyValueObjectReference&) = default;
    PropertyValueObjectReference& operator=(const PropertyValueObjectReference&) = default;
};

}  // namespace Base
}  // namespace Data
}  // namespace Wexa

#endif
