#ifndef SFW_DB_DBDATA_CONSTRAINTONEOF_H
#define SFW_DB_DBDATA_CONSTRAINTONEOF_H

// The services and resources an object reference may point into, given as
// "service.resource.element" classes; compared in lower case, the element
// part plays no role in the check.

#include "sfw/db/JSONDataCache/DBData/aConstraint.h"

#include <string>
#include <vector>

namespace Wexa {
namespace Command {
class UrlPath;
}
namespace DBData {

class ConstraintOneOf : public aConstraint {
public:
    struct ElementType {
        std::string service;
        std::string resource;
        std::string element;
    };
    using AllowedReferences = std::vector<ElementType>;

    ConstraintOneOf() : aConstraint(ConstraintType_OneOf) {}
    ~ConstraintOneOf() override = default;

    const std::vector<std::string>& getClasses() const { return classes; }
    // Poco::BugcheckException "Invalid OneOf value" for a class that is not
    // three parts joined by "."; the classes before it stay.
    void setClasses(const std::vector<std::string>& list);
    void setClasses(std::vector<std::string>&& list);
    AllowedReferences getAllowedReferences() const { return m_oneof; }

    bool checkUrlPath(const Wexa::Command::UrlPath& path) const;

private:
    std::vector<std::string> classes;
    AllowedReferences m_oneof;
};

}  // namespace DBData
}  // namespace Wexa

#endif
