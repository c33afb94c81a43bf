#ifndef SFW_DB_DBDATA_ENDPOINT_H
#define SFW_DB_DBDATA_ENDPOINT_H

// What a request may do on a resource or an object: GET, POST (write) and
// DELETE, either on the whole (a global endpoint, without attribute) or on
// one attribute. The static checks decide over a list of endpoints; an
// attribute counts once however many endpoints name it.

#include "sfw/db/JSONDataCache/DBData/Attribute.h"

#include <string>
#include <vector>

namespace Poco {
namespace JSON {
class Object;
}
}  // namespace Poco

namespace Wexa {
namespace DBData {

class Endpoint {
public:
    Endpoint() = default;
    Endpoint(const Endpoint&) = default;
    Endpoint& operator=(const Endpoint&) = default;

    bool isGet() const { return _get; }
    bool isPost() const { return _post; }
    bool isDelete() const { return _delete; }
    bool isRequired() const { return _required; }
    bool isGlobal() const { return attribute.isNull(); }
    void setGet(bool value) { _get = value; }
    void setPost(bool value) { _post = value; }
    void setDelete(bool value) { _delete = value; }
    void setRequired(bool value) { _required = value; }
    Attribute::Ptr& getAttribute() { return attribute; }
    const Attribute::Ptr& getAttribute() const { return attribute; }
    void setAttribute(const Attribute::Ptr& value) { attribute = value; }

    // A global GET endpoint is in the list.
    static bool checkGetAllowed(const std::vector<Endpoint>& endpoints);
    // A global POST endpoint (before any required attribute that is missing)
    // allows at once; otherwise every written name must be covered by a POST
    // endpoint of that attribute, and every required one must be written.
    static bool checkPostAllowed(const std::vector<Endpoint>& endpoints, const Poco::JSON::Object& json,
                                 bool& missingAttribute, bool& forbiddenAttribute);
    static bool checkPostAllowed(const std::vector<Endpoint>& endpoints, const std::vector<std::string>& attrList,
                                 bool& missingAttribute, bool& forbiddenAttribute);
    // No names: deleting the whole needs a global DELETE endpoint. Names:
    // every one must be covered by a DELETE endpoint of that attribute.
    static bool checkDeleteAllowed(const std::vector<Endpoint>& endpoints, const std::vector<std::string>& attrList);

private:
    bool _get = false;
    bool _post = false;
    bool _delete = false;
    bool _required = false;
    Attribute::Ptr attribute;
};

using EndpointList = std::vector<Endpoint>;

}  // namespace DBData
}  // namespace Wexa

#endif
