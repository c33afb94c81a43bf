#ifndef SFW_MAPPING_DATAHANDLER_ARRAYTYPES_H
#define SFW_MAPPING_DATAHANDLER_ARRAYTYPES_H

// Index and id types of mapped arrays, shared by the data handler bases and
// the array lists.

#include <cstdint>

namespace Wexa {
namespace Mapping {

// Id of one array mapping of an object.
typedef int32_t ArrayMappingIdType_t;
// Generic item index of an array item, stable while other items come and go.
typedef uint32_t ArrayIndexType_t;

} // namespace Mapping
} // namespace Wexa

#endif
