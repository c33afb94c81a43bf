#ifndef WEXA_MAPPING_PROCESSINGDATA_H
#define WEXA_MAPPING_PROCESSINGDATA_H

// What a data handler receives with an object: its row id, the changed
// values and, for a posted object, the posted JSON object (not owned; valid
// only during the call).

#include "Wexa/Mapping/MappingTypes.h"

namespace Poco {
namespace JSON {
class Object;
}
}  // namespace Poco

namespace Wexa {
namespace Mapping {

struct ProcessingData {
    XObjectId xObjId = -1;
    AttributeMapPtr values;
    const Poco::JSON::Object* orgJsonObj = nullptr;
};

}  // namespace Mapping
}  // namespace Wexa

#endif
