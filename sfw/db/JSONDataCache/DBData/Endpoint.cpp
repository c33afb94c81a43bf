// The access checks over endpoint lists. A request's attribute names are
// covered once each, however many endpoints name the same attribute, and
// a request is allowed only when every name it carries is covered.

#include "sfw/db/JSONDataCache/DBData/Endpoint.h"

#include "DbLog.h"

#include <Poco/JSON/Object.h>

#include <set>

namespace Wexa {
namespace DBData {

namespace {

using NameSet = std::set<std::string>;

// Whether the endpoints cover every one of `requested` (and at least one).
bool coversAll(const NameSet& covered, const NameSet& requested)
{
    // Callers put nothing but requested names into `covered`, so equal sizes mean equal sets: with
    // a and b requested and a covered, 1 differs from 2. As nothing covered is refused, a request
    // without names needs a global endpoint.
    return !covered.empty() && covered.size() == requested.size();
}

}  // namespace

bool Endpoint::checkGetAllowed(const std::vector<Endpoint>& endpoints)
{
    // An endpoint for a single attribute does not grant GET, and an empty list denies.
    for (const Endpoint& endpoint : endpoints) {
        if (endpoint.isGet() && endpoint.isGlobal()) {
            return true;
        }
    }
    return false;
}

bool Endpoint::checkPostAllowed(const std::vector<Endpoint>& endpoints, const Poco::JSON::Object& json,
                                bool& missingAttribute, bool& forbiddenAttribute)
{
    return checkPostAllowed(endpoints, json.getNames(), missingAttribute, forbiddenAttribute);
}

bool Endpoint::checkPostAllowed(const std::vector<Endpoint>& endpoints, const std::vector<std::string>& attrList,
                                bool& missingAttribute, bool& forbiddenAttribute)
{
    // Both flags are cleared first, so a denial for an empty endpoint list can be told from one
    // for a missing or a forbidden attribute.
    missingAttribute = false;
    forbiddenAttribute = false;
    if (endpoints.empty()) {
        return false;
    }
    // A set, so that a name sent twice counts once, as it does in `covered`.
    const NameSet requested(attrList.begin(), attrList.end());
    NameSet covered;
    for (const Endpoint& endpoint : endpoints) {
        if (!endpoint.isPost()) {
            continue;
        }
        if (endpoint.isGlobal()) {
            // A global endpoint grants whatever names the request carries. Returning here also
            // keeps getAttribute() below to endpoints that are not global.
            return true;
        }
        const std::string& name = endpoint.getAttribute()->getName();
        if (requested.count(name) != 0) {
            covered.insert(name);
        } else if (endpoint.isRequired()) {
            // The first required attribute found missing ends the check, with the forbidden flag
            // still false.
            missingAttribute = true;
            SFW_DB_DEBUG("Write operation denied! Missing attribute " + name);
            return false;
        }
    }
    if (coversAll(covered, requested)) {
        return true;
    }
    // This point is also reached when no endpoint is for POST, or when the request has no names
    // and none was required.
    forbiddenAttribute = true;
    SFW_DB_DEBUG("Write operation denied! Request contains updates for forbidden attributes");
    return false;
}

bool Endpoint::checkDeleteAllowed(const std::vector<Endpoint>& endpoints, const std::vector<std::string>& attrList)
{
    if (endpoints.empty()) {
        return false;
    }
    // No names means that the element itself is to be deleted, which takes a global endpoint.
    if (attrList.empty()) {
        for (const Endpoint& endpoint : endpoints) {
            if (endpoint.isDelete() && endpoint.isGlobal()) {
                return true;
            }
        }
        SFW_DB_DEBUG("Delete operation denied! Element deletion is not allowed");
        return false;
    }
    const NameSet requested(attrList.begin(), attrList.end());
    NameSet covered;
    for (const Endpoint& endpoint : endpoints) {
        // A global endpoint does not count towards single attributes; testing for it first keeps
        // getAttribute() to the others.
        if (endpoint.isDelete() && !endpoint.isGlobal() && requested.count(endpoint.getAttribute()->getName()) != 0) {
            covered.insert(endpoint.getAttribute()->getName());
        }
    }
    if (coversAll(covered, requested)) {
        return true;
    }
    SFW_DB_DEBUG("Delete operation denied! Request tries to remove attributes that must not be deleted");
    return false;
}

}  // namespace DBData
}  // namespace Wexa
