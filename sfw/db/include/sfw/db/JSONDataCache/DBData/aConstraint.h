#ifndef SFW_DB_DBDATA_ACONSTRAINT_H
#define SFW_DB_DBDATA_ACONSTRAINT_H

// The base of the constraints that narrow an attribute's values beyond its
// type. Each constraint class passes its own type; the checks rely on it.

#include "sfw/db/JSONDataCache/DBData/aDBTableEntry.h"

#include <Poco/SharedPtr.h>
#include <Poco/Types.h>

namespace Wexa {
namespace DBData {

enum ConstraintType : Poco::UInt32 {
    ConstraintType_OneOf = 0,
    ConstraintType_Enum = 1,
    ConstraintType_Format = 2,
    ConstraintType_Resolution = 3,
    ConstraintType_Init = 255
};

class aConstraint : public aDBTableEntry {
public:
    using Ptr = Poco::SharedPtr<aConstraint>;

    explicit aConstraint(ConstraintType type) : type(type) {}
    ~aConstraint() override = default;

    ConstraintType getType() const { return type; }

private:
    ConstraintType type;
};

}  // namespace DBData
}  // namespace Wexa

#endif
