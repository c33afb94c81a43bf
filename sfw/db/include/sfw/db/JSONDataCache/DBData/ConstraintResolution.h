#ifndef SFW_DB_DBDATA_CONSTRAINTRESOLUTION_H
#define SFW_DB_DBDATA_CONSTRAINTRESOLUTION_H

// Numeric bounds (both included) and a step to which values are rounded.
// Bounds and step are held as given (any number, or text that reads as
// one); a bound beyond the range of the checked type limits nothing, so an
// integer attribute with the default bounds takes every integer.

#include "sfw/db/JSONDataCache/DBData/aConstraint.h"

#include <Poco/Dynamic/Var.h>

namespace Wexa {
namespace DBData {

class ConstraintResolution : public aConstraint {
public:
    using Integer = Poco::Int64;
    using IntegerUnsigned = Poco::UInt64;

    ConstraintResolution();
    ~ConstraintResolution() override = default;

    const Poco::Dynamic::Var& getMaximum() const { return m_maximum; }
    const Poco::Dynamic::Var& getMinimum() const { return m_minimum; }
    const Poco::Dynamic::Var& getResolution() const { return m_resolution; }
    void setMaximum(const Poco::Dynamic::Var& value) { m_maximum = value; }
    void setMinimum(const Poco::Dynamic::Var& value) { m_minimum = value; }
    void setResolution(const Poco::Dynamic::Var& value) { m_resolution = value; }

    // Rounds the value in place to the step (even when it then fails) and
    // tests the bounds. A bound or step that cannot be read as a number, or
    // a step not above 0 for a double, throws.
    bool checkValue(double& value) const;
    bool checkValue(Integer& value) const;
    bool checkValue(IntegerUnsigned& value) const;

private:
    Poco::Dynamic::Var m_maximum;
    Poco::Dynamic::Var m_minimum;
    Poco::Dynamic::Var m_resolution;
};

}  // namespace DBData
}  // namespace Wexa

#endif
