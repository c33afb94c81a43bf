#ifndef SFW_DATA_DATA_BASE_PROPERTYINDEXBASE_H
#define SFW_DATA_DATA_BASE_PROPERTYINDEXBASE_H

// An index over the properties of one key across many objects.

#include "sfw/util/WildcardPattern.h"

#include <Poco/RegularExpression.h>
#include <Poco/SharedPtr.h>

#include <map>
#include <string>
#include <vector>

namespace Wexa {
namespace Data {
namespace Base {

class Object;
class PropertyBase;
using PropertyKey = std::string;

class PropertyIndexBase {
public:
    virtual ~PropertyIndexBase() = default;

    const PropertyKey& getKey() const { return m_key; }

    virtual bool insert(PropertyBase* property) = 0;
    virtual bool remove(Object* object) = 0;
    // The owners, ascending by value; equal values in the order they were
    // inserted or last changed.
    virtual std::vector<Object*> get() const = 0;
    virtual PropertyBase* find(Object* object) const = 0;
    // Owners whose value equals the text (literal text; for arrays, an
    // element equal to it).
    virtual std::vector<Object*> find(const std::string& text) const = 0;
    // Owners whose value text (for arrays: an element's text) the pattern
    // matches as a whole; each owner once.
    virtual std::vector<Object*> find(const Poco::RegularExpression& pattern) const = 0;
    // The same for a search value's wildcards, in time bounded by the
    // lengths of value and texts.
    virtual std::vector<Object*> find(const Util::WildcardPattern& pattern) const = 0;

protected:
    explicit PropertyIndexBase(const PropertyKey& key) : m_key(key) {}

    PropertyKey m_key;
};

using PropertyIndexBasePtr = Poco::SharedPtr<PropertyIndexBase>;

class PropertyIndexReferenceMap : public std::map<std::string, PropertyIndexBasePtr> {};

}  // namespace Base
}  // namespace Data
}  // namespace Wexa

#endif
