#ifndef SFW_DB_DBDATA_CONSTRAINTFORMAT_H
#define SFW_DB_DBDATA_CONSTRAINTFORMAT_H

// A regular expression (Perl-compatible) that the whole text of a string
// attribute must match.

#include "sfw/db/JSONDataCache/DBData/aConstraint.h"

#include <string>

namespace Wexa {
namespace DBData {

class ConstraintFormat : public aConstraint {
public:
    ConstraintFormat() : aConstraint(ConstraintType_Format) {}
    ~ConstraintFormat() override = default;

    const std::string& getFormat() const { return format; }
    void setFormat(const std::string& text) { format = text; }
    void setFormat(std::string&& text) { format = std::move(text); }
    void setFormat(const char* text) { format = text; }

private:
    std::string format;
};

}  // namespace DBData
}  // namespace Wexa

#endif
