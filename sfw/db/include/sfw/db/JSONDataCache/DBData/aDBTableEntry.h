#ifndef SFW_DB_DBDATA_ADBTABLEENTRY_H
#define SFW_DB_DBDATA_ADBTABLEENTRY_H

// The row id every row of the in-memory service database carries. The data
// cache hands the ids out; a row keeps the first id it is given.

#include <Poco/Types.h>

namespace Wexa {
namespace DBData {

using DbId = Poco::Int64;
using XObjectId = DbId;

// A row without an id.
constexpr DbId INVALID_DBID = -1;

class aDBTableEntry {
public:
    aDBTableEntry() = default;
    aDBTableEntry(const aDBTableEntry&) = default;
    aDBTableEntry& operator=(const aDBTableEntry&) = default;
    virtual ~aDBTableEntry() = default;

    DbId getDBID() const { return db_id; }
    // Takes effect only while the row has no id yet: a row id never changes.
    void setDBID(DbId id);

private:
    DbId db_id = INVALID_DBID;
};

}  // namespace DBData
}  // namespace Wexa

#endif
