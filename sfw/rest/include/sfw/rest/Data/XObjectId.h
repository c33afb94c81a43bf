#ifndef SFW_REST_DATA_XOBJECTID_H
#define SFW_REST_DATA_XOBJECTID_H

#include <cstdint>

namespace Wexa {
namespace Data {

// The process-local id of a data object; -1 is none.
using XObjectId = int64_t;

}  // namespace Data
}  // namespace Wexa

#endif
