#ifndef SFW_DB_DBDATA_XOBJECT_H
#define SFW_DB_DBDATA_XOBJECT_H

// One row of an element type: identity, the element type and the object's
// attribute values in insertion order. A plain copy shares the element type
// and the very same value objects; `copyFrom` makes new value objects whose
// array values share no vector with the source.

#include "sfw/db/JSONDataCache/DBData/AttributeValue.h"
#include "sfw/db/JSONDataCache/DBData/Element.h"
#include "sfw/db/JSONDataCache/DBData/XObjectBase.h"

#include <Poco/SharedPtr.h>

#include <string>

namespace Wexa {
namespace DBData {

class XObject : public XObjectBase {
public:
    using Ptr = Poco::SharedPtr<XObject>;

    explicit XObject(const Element::Ptr& element);
    XObject(const XObject&) = default;
    XObject& operator=(const XObject&) = default;
    ~XObject() override;

    const Element::Ptr& getElement() const { return element; }
    const AttributeValueList& getAttributeValues() const { return attributeValues; }
    AttributeValueList& getAttributeValues() { return attributeValues; }
    void setAttributeValues(const AttributeValueList& list) { attributeValues = list; }

    // The first value of that name (null entries skipped), or null.
    AttributeValuePtr getValue(const std::string& name) const;
    // Empties every value of that name; the entries stay.
    void removeValue(const std::string& name);

    // This object becomes a copy of `other` (row id included) with new
    // value objects of the same row ids; holding the other's values when
    // `includeVals`, else empty.
    void copyFrom(const XObject& other, bool includeVals);
    void swap(XObject& other) noexcept;

private:
    Element::Ptr element;
    AttributeValueList attributeValues;
};

}  // namespace DBData
}  // namespace Wexa

#endif
