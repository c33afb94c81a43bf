#ifndef SFW_DB_DATALAYER_JSONINPUTPROCESSOR_H
#define SFW_DB_DATALAYER_JSONINPUTPROCESSOR_H

// Turns one JSON object of attribute values into checked, converted and
// compared new values of one stored object, then hands the object and the
// changed values to the derived class, which decides what the change means
// (a database write, or a request to the mapping layer).

#include "sfw/db/JSONDataCache/DBData/XObject.h"

#include "Wexa/Mapping/OperationResult.h"

#include <Poco/Dynamic/Var.h>
#include <Poco/SharedPtr.h>

#include <iosfwd>
#include <map>
#include <string>

namespace Poco {
namespace JSON {
class Object;
}
} // namespace Poco

namespace Wexa {
namespace Mapping {

// The outcome's name ("ObjectUpdated"), "Unknown" for any other number.
std::ostream& operator<<(std::ostream& out, OperationResult::Enum value);

} // namespace Mapping

namespace DataLayer {

struct JSONProcessingContext {
    enum Enum : unsigned {
        InputContext_POST_On_Element = 0,
        InputContext_POST_On_Resource = 1,
        // Built by the mapping code from vehicle data: the only context in
        // which null clears a value, a single value extends an array and a
        // row id names a referenced object.
        InputContext_IPC = 2,
        InputContext_POST_On_Element_Cache_Only = 3
    };
};

// The object's own changed attribute values by attribute name.
using JSONExtractionMap_t = std::map<std::string, DBData::AttributeValuePtr>;

struct JSONProcessingData {
    Poco::SharedPtr<JSONExtractionMap_t> pExtractionMap;
    // The input; not owned, may be null.
    const Poco::JSON::Object* pObj = nullptr;
};

class JSONInputProcessor {
public:
    using XObjectId = DBData::DbId;

    JSONInputProcessor() = default;
    JSONInputProcessor(const JSONInputProcessor&) = delete;
    JSONInputProcessor& operator=(const JSONInputProcessor&) = delete;

    virtual Mapping::OperationResult::Enum
    processAttributeValues(JSONProcessingContext::Enum ctx, const std::string& servicename,
                           const std::string& resourcename, DBData::XObject& xObject,
                           const Poco::SharedPtr<JSONExtractionMap_t>& values) = 0;
    virtual Mapping::OperationResult::Enum processAttributeValues(JSONProcessingContext::Enum ctx,
                                                                  const std::string& servicename,
                                                                  const std::string& resourcename,
                                                                  DBData::XObject& xObject,
                                                                  JSONProcessingData& processingData) = 0;
    virtual ~JSONInputProcessor();

    // Checks every member against the object's attributes and writes the
    // changed ones into `xObject` (in member name order; a rejected member
    // ends the call, members before it stay written), then calls the hook
    // with the changed values.
    Mapping::OperationResult::Enum processJSONValues(JSONProcessingContext::Enum ctx, const std::string& servicename,
                                                     const std::string& resourcename, DBData::XObject& xObject,
                                                     JSONProcessingData& processingData);
    Mapping::OperationResult::Enum processJSONValues(JSONProcessingContext::Enum ctx, const std::string& servicename,
                                                     const std::string& resourcename, DBData::XObject& xObject,
                                                     const Poco::JSON::Object* pObj);

protected:
    // The stored object of that row id, or null.
    virtual DBData::XObject::Ptr resolveObjectReferenceByDbId(const XObjectId& id) = 0;

    // A signed 64-bit value is a row id and is replaced by the object it
    // names (false when there is none); any other value passes unchanged.
    bool resolveObjectRef(Poco::Dynamic::Var& value);
};

} // namespace DataLayer
} // namespace Wexa

#endif
