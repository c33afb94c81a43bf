#ifndef SFW_DATA_DATA_BASE_PROPERTYVALUEARRAY_H
#define SFW_DATA_DATA_BASE_PROPERTYVALUEARRAY_H

// A sorted multiset of text values that renders as a JSON array. Every new
// element is a copy of the prototype, so it carries the prototype's format.
// Setting the whole array (from a set or from JSON text) replaces the
// content: the same list again, in any order, gives the same value.

#include "sfw/data/Data/Base/PropertyValueString.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/ParseHandler.h>
#include <Poco/JSON/Parser.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace Wexa {
namespace Data {
namespace Base {

template <typename E>
class PropertyValueArray : public PropertyValue<std::multiset<E>> {
public:
    using element_type = E;
    using set_type = std::multiset<E>;

    explicit PropertyValueArray(const E& prototype = E()) : PropertyValue<set_type>(set_type()), m_defaultElementValue(prototype)
    {
    }
    // Elements the prototype refuses are left out.
    PropertyValueArray(const set_type& values, const E& prototype)
        : PropertyValue<set_type>(set_type()), m_defaultElementValue(prototype)
    {
        for (const E& e : values) {
            if (isValidElementValue(e)) {
                this->m_value.insert(e);
            }
        }
    }
    PropertyValueArray(const PropertyValueArray&) = default;
    PropertyValueArray& operator=(const PropertyValueArray&) = default;

    virtual bool addElement(const E& element)
    {
        if (!isValidElementValue(element)) {
            return false;
        }
        this->m_value.insert(element);
        return true;
    }

    virtual bool addElement(const std::string& text)
    {
        E element(m_defaultElementValue);
        if (!element.isValidValue(text) || !element.setValue(text)) {
            return false;
        }
        this->m_value.insert(element);
        return true;
    }

    virtual bool removeElement(const E& element)
    {
        for (auto it = this->m_value.begin(); it != this->m_value.end(); ++it) {
            if (it->getValue() == element.getValue()) {
                this->m_value.erase(it);
                return true;
            }
        }
        return false;
    }

    virtual bool hasElement(const E& element) const { return this->m_value.find(element) != this->m_value.end(); }

    void clear() { this->m_value.clear(); }
    size_t size() const { return this->m_value.size(); }
    // Applies to elements added later; stored ones keep their format.
    void setDefaultElement(const E& element) { m_defaultElementValue = element; }
    const E& getDefaultElement() const { return m_defaultElementValue; }
    bool isValidElementValue(const E& element) const { return m_defaultElementValue.isValidValue(element.getValue()); }

    std::vector<std::string> toStringVector() const
    {
        std::vector<std::string> out;
        for (const E& e : this->m_value) {
            out.push_back(e.getValue());
        }
        return out;
    }
    std::vector<E> toElementVector() const { return std::vector<E>(this->m_value.begin(), this->m_value.end()); }

    bool isValidValue(const set_type& values) const override
    {
        for (const E& e : values) {
            if (!isValidElementValue(e)) {
                return false;
            }
        }
        return true;
    }

    bool setValue(const set_type& values) override
    {
        if (!isValidValue(values)) {
            return false;
        }
        this->m_value = values;
        return true;
    }

    bool setValueFromString(const std::string& text) override
    {
        set_type parsed;
        if (!parseString(text, parsed)) {
            return false;
        }
        this->m_value.swap(parsed);
        return true;
    }

    bool isValidStringValue(const std::string& text) const override
    {
        set_type parsed;
        return parseString(text, parsed);
    }

    bool equalsStringValue(const std::string& text) const override
    {
        set_type parsed;
        if (!parseString(text, parsed)) {
            return false;
        }
        return valueEqual(this->m_value, parsed);
    }

    bool isArray() const override { return true; }

    Poco::Dynamic::Var toJSON(int expand) const override
    {
        Poco::JSON::Array::Ptr array = new Poco::JSON::Array();
        for (const E& e : this->m_value) {
            array->add(e.toJSON(expand));
        }
        return array;
    }
    Poco::Dynamic::Var getGenericValue() const override { return toJSON(0); }
    std::string toString() const override
    {
        std::ostringstream out;
        toJSON(0).template extract<Poco::JSON::Array::Ptr>()->stringify(out, 2);
        return out.str();
    }

    bool matches(const Poco::RegularExpression& regex) const override { return anyMatches(regex); }
    bool matches(const Util::WildcardPattern& pattern) const override { return anyMatches(pattern); }

    template <typename Pattern>
    bool anyMatches(const Pattern& pattern) const
    {
        for (const E& e : this->m_value) {
            if (e.matches(pattern)) {
                return true;
            }
        }
        return false;
    }

    bool operator==(const PropertyValue<set_type>& other) const override
    {
        return valueEqual(this->m_value, other.getValue());
    }
    bool operator!=(const PropertyValue<set_type>& other) const override { return !(*this == other); }
    bool operator<(const PropertyValue<set_type>& other) const override
    {
        const set_type& o = other.getValue();
        return std::lexicographical_compare(this->m_value.begin(), this->m_value.end(), o.begin(), o.end());
    }
    bool operator>(const PropertyValue<set_type>& other) const override
    {
        const set_type& o = other.getValue();
        return std::lexicographical_compare(o.begin(), o.end(), this->m_value.begin(), this->m_value.end());
    }
    // Of the same type exactly: keeps a == b unambiguous next to its
    // reversed form.
    bool operator==(const PropertyValueArray& other) const
    {
        return operator==(static_cast<const PropertyValue<set_type>&>(other));
    }
    bool operator!=(const PropertyValueArray& other) const { return !(*this == other); }

    using PropertyValue<set_type>::operator<;
    using PropertyValue<set_type>::operator>;
    using PropertyValue<set_type>::operator==;
    using PropertyValue<set_type>::operator!=;

protected:
    // A JSON array whose items all pass the prototype's format; an item
    // without a text form (null) refuses the whole text.
    bool parseString(const std::string& text, set_type& out) const override
    {
        out.clear();
        Poco::Dynamic::Var parsed;
        try {
            Poco::JSON::Parser parser(new Poco::JSON::ParseHandler());
            parsed = parser.parse(text);
        } catch (const Poco::Exception&) {
            return false;
        }
        if (parsed.type() != typeid(Poco::JSON::Array::Ptr)) {
            return false;
        }
        Poco::JSON::Array::Ptr array = parsed.extract<Poco::JSON::Array::Ptr>();
        for (size_t i = 0; i < array->size(); ++i) {
            const Poco::Dynamic::Var item = array->get(i);
            std::string itemText;
            if (item.isEmpty()) {
                out.clear();
                return false;
            }
            if (item.type() == typeid(Poco::JSON::Object::Ptr) || item.type() == typeid(Poco::JSON::Array::Ptr)) {
                std::ostringstream json;
                Poco::JSON::Stringifier::stringify(item, json, 2);
                itemText = json.str();
            } else {
                itemText = item.convert<std::string>();
            }
            E element(m_defaultElementValue);
            if (!element.setValueFromString(itemText)) {
                out.clear();
                return false;
            }
            out.insert(element);
        }
        return true;
    }

    E m_defaultElementValue;
};

}  // namespace Base
}  // namespace Data
}  // namespace Wexa

#endif
