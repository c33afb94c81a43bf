#include "sfw/db/JSONDataCache/DBData/aDBTableEntry.h"

namespace Wexa {
namespace DBData {

void aDBTableEntry::setDBID(DbId id)
{
    if (db_id == INVALID_DBID) {
        db_id = id;
    }
}

}  // namespace DBData
}  // namespace Wexa
