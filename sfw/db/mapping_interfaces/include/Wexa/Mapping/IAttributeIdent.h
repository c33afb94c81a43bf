#ifndef WEXA_MAPPING_IATTRIBUTEIDENT_H
#define WEXA_MAPPING_IATTRIBUTEIDENT_H

// The referring attribute of an object reference between mapped objects.

#include "Wexa/Mapping/MappingTypes.h"

#include <string>

namespace Wexa {
namespace Mapping {

class IAttributeIdent {
public:
    virtual ~IAttributeIdent() = default;

    virtual std::string getServiceName() const = 0;
    virtual std::string getResourceName() const = 0;
    virtual std::string getAttributeName() const = 0;
    // The mapping object id of the object holding the attribute.
    virtual Int32 getObjectId() const = 0;
};

}  // namespace Mapping
}  // namespace Wexa

#endif
