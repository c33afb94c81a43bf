#ifndef SFW_DB_DBDATA_ATTRIBUTEVALUE_H
#define SFW_DB_DBDATA_ATTRIBUTEVALUE_H

// One cell of the service database: the value one object holds for one
// attribute, with the definition, the owning object's row id and its own
// row id. The validating sets convert and check (arrays element by
// element) and store only a value that passed as a whole.
//
// Array values are a shared vector that is never changed once stored: a set
// stores a new vector and an append copies a vector that anyone else still
// holds, so no earlier copy of the value sees a change it was not given.

#include "sfw/db/JSONDataCache/DBData/Attribute.h"
#include "sfw/db/JSONDataCache/DBData/aDBTableEntry.h"

#include "sfw/util/CompareHelper.h"

#include <Poco/Dynamic/Var.h>
#include <Poco/SharedPtr.h>

#include <string>
#include <vector>

namespace Wexa {
namespace DBData {

class AttributeValue : public aDBTableEntry {
public:
    using ValueArray = Poco::Dynamic::Array;
    using ValueArrayPtr = Poco::SharedPtr<ValueArray>;

    // Poco::NullPointerException "unset Attribute in AttributeValue" for a
    // null definition.
    AttributeValue(DbId parentObj, const Attribute::Ptr& attribute, DbId dbid);
    ~AttributeValue() override;

    DbId getParent() const { return parent; }
    const Attribute::Ptr& getAttribute() const { return attribute; }
    const std::string& getName() const { return attribute->getName(); }
    AttributeType getType() const { return attribute->getType(); }
    bool isArray() const { return attribute->isArray(); }

    // The stored value itself; the mutable form bypasses every check.
    Poco::Dynamic::Var& getValue() { return value; }
    const Poco::Dynamic::Var& getValue() const { return value; }
    bool hasValue() const { return !value.isEmpty(); }
    void clear() { value.clear(); }

    void convertValue(Poco::Dynamic::Var& var) const;
    // Converts in place and checks the constraint; an empty value is refused.
    bool convertAndCheckValue(Poco::Dynamic::Var& var) const;

    static void printLogWarn(const std::string& text);

    // The validating set: an empty value clears; true when stored.
    bool setValue(const Poco::Dynamic::Var& var);
    // With `typeConversion` the validating set, throwing
    // Poco::RuntimeException "AttributeValue::setValue: operation failed."
    // when it refuses; without it the value is stored as given.
    void setValue(const Poco::Dynamic::Var& var, bool typeConversion);
    bool appendArrayValue(const Poco::Dynamic::Var& var, bool typeConversion);

    // The text elements of an array value; true with an empty vector when
    // there is no value, false (with a warning) for a scalar attribute or an
    // element that is no text.
    bool extractArray(std::vector<std::string>& out) const;

    static Wexa::Util::CompareResult compareValues(AttributeType type, const Poco::Dynamic::Var& left,
                                                   const Poco::Dynamic::Var& right);
    Wexa::Util::CompareResult compareValue(const Poco::Dynamic::Var& other) const;
    bool operator==(const AttributeValue& other) const;

    // A new vector holding copies of the elements of an array value; any
    // other value unchanged. What a copy of an object or a stored value
    // takes so that it shares no vector with its source.
    static Poco::Dynamic::Var unshared(const Poco::Dynamic::Var& var);

private:
    Attribute::Ptr attribute;
    DbId parent;
    Poco::Dynamic::Var value;
};

using AttributeValuePtr = Poco::SharedPtr<AttributeValue>;
using AttributeValueList = std::vector<AttributeValuePtr>;

}  // namespace DBData
}  // namespace Wexa

#endif
