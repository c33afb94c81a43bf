#ifndef SFW_DB_DBDATA_CONSTRAINTENUM_H
#define SFW_DB_DBDATA_CONSTRAINTENUM_H

// The texts a string attribute may hold, compared byte by byte.

#include "sfw/db/JSONDataCache/DBData/aConstraint.h"

#include <set>
#include <string>

namespace Wexa {
namespace DBData {

class ConstraintEnum : public aConstraint {
public:
    using EnumValues = std::set<std::string>;

    ConstraintEnum() : aConstraint(ConstraintType_Enum) {}
    ~ConstraintEnum() override = default;

    EnumValues& getEnumValues() { return enumValues; }
    const EnumValues& getEnumValues() const { return enumValues; }
    void setEnumValues(const EnumValues& values) { enumValues = values; }
    void setEnumValues(EnumValues&& values) { enumValues = std::move(values); }

private:
    EnumValues enumValues;
};

}  // namespace DBData
}  // namespace Wexa

#endif
