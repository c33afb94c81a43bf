#include "sfw/mapping/DataLayer/DataFrequencyReducerTemplate.h"

#include "Ipc/MappingLog.h"

namespace Wexa {
namespace Mapping {
namespace DataLayer {

void logFrequencyReducerDebug(const char* text) { mappingLog(Poco::Message::PRIO_DEBUG, text); }

}  // namespace DataLayer
}  // namespace Mapping
}  // namespace Wexa
