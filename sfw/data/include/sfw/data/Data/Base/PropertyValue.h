#ifndef SFW_DATA_DATA_BASE_PROPERTYVALUE_H
#define SFW_DATA_DATA_BASE_PROPERTYVALUE_H

// A typed value: parsing, validation and comparison derived from a few
// type-specific hooks of the concrete classes.

#include "sfw/data/Data/Base/PropertyValueBase.h"

#include <Poco/URI.h>

#include <cstring>
#include <set>
#include <stdexcept>
#include <string>

namespace Wexa {
namespace Data {
namespace Base {

inline bool sameValueType(const std::type_info& a, const std::type_info& b)
{
    // By name, so that copies of the type information in other libraries meet.
    return a == b || std::strcmp(a.name(), b.name()) == 0;
}

// The ordering of plain values; URIs are ordered by their path alone.
template <typename T>
bool valueLess(const T& a, const T& b)
{
    return a < b;
}

template <typename T>
bool valueEqual(const T& a, const T& b)
{
    return a == b;
}

template <typename E>
bool valueEqual(const std::multiset<E>& a, const std::multiset<E>& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
        if (x->getValue() != y->getValue()) {
            return false;
        }
    }
    return true;
}

inline bool valueLess(const Poco::URI& a, const Poco::URI& b)
{
    return a.getPath() < b.getPath();
}

template <typename T>
class PropertyValue : public PropertyValueBase {
public:
    using value_type = T;

    const T& getValue() const { return m_value; }

    virtual bool setValue(const T& value)
    {
        if (!isValidValue(value)) {
            return false;
        }
        m_value = value;
        return true;
    }

    virtual bool setValueFromString(const std::string& text)
    {
        T parsed{};
        if (!parseString(text, parsed) || !isValidValue(parsed)) {
            return false;
        }
        m_value = parsed;
        return true;
    }

    virtual bool isValidValue(const T& value) const = 0;

    bool isValidStringValue(const std::string& text) const override
    {
        T parsed{};
        return parseString(text, parsed) && isValidValue(parsed);
    }

    // By value: "1,000" sets the number 1000 again, so it is no change.
    bool equalsStringValue(const std::string& text) const override
    {
        T parsed{};
        return parseString(text, parsed) && isValidValue(parsed) && valueEqual(m_value, parsed);
    }

    bool isArray() const override { return false; }
    bool isReference() const override { return false; }
    bool matches(const Poco::RegularExpression& regex) const override { return matchesWhole(regex, toString()); }
    bool matches(const Util::WildcardPattern& pattern) const override { return matchesWhole(pattern, toString()); }

    virtual bool operator<(const PropertyValue<T>& other) const { return valueLess(m_value, other.m_value); }
    virtual bool operator>(const PropertyValue<T>& other) const { return valueLess(other.m_value, m_value); }
    virtual bool operator==(const PropertyValue<T>& other) const { return m_value == other.m_value; }
    virtual bool operator!=(const PropertyValue<T>& other) const { return !(m_value == other.m_value); }

    bool operator<(const PropertyValueBase& other) const override { return *this < typed(other); }
    bool operator>(const PropertyValueBase& other) const override { return *this > typed(other); }
    bool operator==(const PropertyValueBase& other) const override
    {
        const PropertyValue<T>* o = convert(other);
        return o != nullptr && *this == *o;
    }
    bool operator!=(const PropertyValueBase& other) const override
    {
        const PropertyValue<T>* o = convert(other);
        return o != nullptr && *this != *o;
    }
    int compare(const PropertyValueBase& other) const override
    {
        const PropertyValue<T>& o = typed(other);
        if (*this < o) {
            return -1;
        }
        if (o < *this) {
            return 1;
        }
        return 0;
    }

    const std::type_info& type() const override { return typeid(T); }

    static const PropertyValue<T>* convert(const PropertyValueBase& value)
    {
        return sameValueType(value.type(), typeid(T)) ? static_cast<const PropertyValue<T>*>(&value) : nullptr;
    }
    static PropertyValue<T>* convert(PropertyValueBase& value)
    {
        return sameValueType(value.type(), typeid(T)) ? static_cast<PropertyValue<T>*>(&value) : nullptr;
    }

protected:
    explicit PropertyValue(const T& value) : m_value(value) {}
    PropertyValue(const PropertyValue&) = default;
    PropertyValue& operator=(const PropertyValue&) = default;

    virtual bool parseString(const std::string& text, T& out) const = 0;

    static const PropertyValue<T>& typed(const PropertyValueBase& other)
    {
        const PropertyValue<T>* o = convert(other);
        if (o == nullptr) {
            throw std::runtime_error("Invalid property value conversion");
        }
        return *o;
    }

    T m_value;
};

}  // namespace Base
}  // namespace Data
}  // namespace Wexa

#endif
