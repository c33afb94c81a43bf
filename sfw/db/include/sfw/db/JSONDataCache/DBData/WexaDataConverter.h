#ifndef SFW_DB_DBDATA_WEXADATACONVERTER_H
#define SFW_DB_DBDATA_WEXADATACONVERTER_H

// Stored objects as the REST library's generic objects: one typed attribute
// per stored value, the object's row id as object id, references resolved
// into nested objects (an embedded object in full, a reference by URI as
// id, uri and name). Embedded objects nest at most kMaxEmbeddingDepth deep,
// so a cycle of objects that embed each other is refused, not followed.
// Stateless.

#include "sfw/db/JSONDataCache/DBData/AttributeValue.h"
#include "sfw/db/JSONDataCache/DBData/XObject.h"

#include "sfw/rest/Data/Attribute.h"
#include "sfw/rest/Data/GenericObject.h"

#include <Poco/Dynamic/Var.h>
#include <Poco/SharedPtr.h>

#include <vector>

namespace Wexa {
namespace DBData {

class WexaDataConverter {
public:
    using GenericVectorPtr = Poco::SharedPtr<std::vector<Poco::Dynamic::Var>>;

    static constexpr int kMaxEmbeddingDepth = 32;

    WexaDataConverter() = default;

    // Throws Poco::DataException "Failed to convert XObject attribute " +
    // name for a value that does not convert, and "Invalid XObject - URI
    // and UUID mismatch" when the "uri" does not contain the UUID.
    static Wexa::Data::XObjectGeneric createXObjectGeneric(const XObject& object);
    // A new attribute owned by the caller, or null (no definition, empty
    // value, unknown type, a single value that does not convert). An array
    // element that does not convert throws.
    static Wexa::Data::AttributeBase* createAttribute(Wexa::Data::XObjectId objId, const AttributeValue& value);

private:
    static Wexa::Data::XObjectGeneric createXObjectGeneric(const XObject& object, int depth);
    static Wexa::Data::AttributeBase* createAttribute(Wexa::Data::XObjectId objId, const AttributeValue& value,
                                                      int depth);
    template <class T>
    static Wexa::Data::AttributeBase* createAttribute(Wexa::Data::XObjectId objId, const AttributeValue& value,
                                                      int depth);
    template <class N>
    static N extractValue(const Poco::Dynamic::Var& value, int depth);
};

}  // namespace DBData
}  // namespace Wexa

#endif
