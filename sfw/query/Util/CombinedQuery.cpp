/*
 * Logs the warning for the CombinedQuery template, whose header so needs no logging include.
 */
#include "sfw/query/Util/CombinedQuery.h"

#include "../Command/QueryLog.h"

namespace Wexa {
namespace Util {

void warnInvalidCombinedQueryEntry()
{
    SFW_QUERY_LOG(Poco::Message::PRIO_WARNING, "Found invalid entry in query list!");
}

}  // namespace Util
}  // namespace Wexa
