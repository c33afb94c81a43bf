#ifndef SFW_DATA_DATA_BASE_PROPERTYVALUEBASE_H
#define SFW_DATA_DATA_BASE_PROPERTYVALUEBASE_H

// The untyped face of every property value: rendering, parsing checks,
// matching and comparison against a value of any type. Values carry no lock;
// the owning property guards them.

#include <Poco/Dynamic/Var.h>
#include "sfw/util/WildcardPattern.h"

#include <Poco/RegularExpression.h>

#include <string>
#include <typeinfo>

namespace Wexa {
namespace Data {
namespace Base {

class PropertyValueBase {
public:
    virtual ~PropertyValueBase() = default;

    virtual Poco::Dynamic::Var getGenericValue() const = 0;
    virtual Poco::Dynamic::Var toJSON(int expand) const;
    // An empty generic value throws Poco::InvalidAccessException.
    virtual std::string toString() const;
    virtual std::string getValueType() const;
    virtual bool isValidStringValue(const std::string& text) const = 0;
    // Whether `text` would set this very value (for arrays: the same
    // elements in any order).
    virtual bool equalsStringValue(const std::string& text) const = 0;
    virtual bool isArray() const = 0;
    virtual bool isReference() const = 0;
    virtual bool matches(const Poco::RegularExpression& regex) const = 0;
    // The same with a search value's wildcard pattern: bounded work, no
    // expression built.
    virtual bool matches(const Util::WildcardPattern& pattern) const = 0;

    // Across types: ordering throws std::runtime_error, equality is false.
    virtual bool operator<(const PropertyValueBase& other) const = 0;
    virtual bool operator>(const PropertyValueBase& other) const = 0;
    virtual bool operator==(const PropertyValueBase& other) const = 0;
    virtual bool operator!=(const PropertyValueBase& other) const = 0;
    virtual int compare(const PropertyValueBase& other) const = 0;

    virtual const std::type_info& type() const = 0;
};

// Whole-text match, anchored at the first character; an empty text never
// matches.
bool matchesWhole(const Poco::RegularExpression& regex, const std::string& text);
bool matchesWhole(const Util::WildcardPattern& pattern, const std::string& text);

}  // namespace Base
}  // namespace Data
}  // namespace Wexa

#endif
