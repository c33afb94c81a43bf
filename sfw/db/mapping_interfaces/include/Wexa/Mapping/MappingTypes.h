#ifndef WEXA_MAPPING_MAPPINGTYPES_H
#define WEXA_MAPPING_MAPPINGTYPES_H

// Id types shared by the service database and the mapping framework.

#include "sfw/rest/Data/Attribute.h"
#include "sfw/rest/Data/XObjectId.h"

#include <cstdint>

namespace Wexa {
namespace Mapping {

// Id of a mapped object as the generated mapping numbers them.
typedef int32_t Int32;
// Item index of an array item on the service side; 0 for an object that is
// no array item.
typedef uint32_t ServiceArrayIndexType_t;
// Row id of an object in the service database; -1 is none.
typedef Wexa::Data::XObjectId XObjectId;
typedef Wexa::Data::AttributeBase::Ptr Attribute;
typedef Wexa::Data::AttributeMap AttributeMap;
typedef Wexa::Data::AttributeMapPtr AttributeMapPtr;

}  // namespace Mapping
}  // namespace Wexa

#endif
