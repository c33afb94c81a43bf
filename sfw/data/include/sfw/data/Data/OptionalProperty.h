#ifndef SFW_DATA_DATA_OPTIONALPROPERTY_H
#define SFW_DATA_DATA_OPTIONALPROPERTY_H

// A property that an element type declares but that exists only once it has
// a value. The element knows its key with no property behind it until then.

#include "sfw/data/Data/Base/Property.h"

#include <memory>
#include <string>
#include <typeinfo>

namespace Wexa {
namespace Data {

class Element;

class OptionalPropertyBase {
public:
    OptionalPropertyBase(const OptionalPropertyBase&) = delete;
    OptionalPropertyBase& operator=(const OptionalPropertyBase&) = delete;

    virtual Base::PropertyBase* getBase() const = 0;
    virtual bool isNull() const = 0;
    virtual void clear() = 0;
    virtual bool setValueFromString(const std::string& text) = 0;
    virtual bool isValidValue(const std::string& text) const = 0;

    bool isInitialValue() const { return m_isInitialValue; }

    const Base::PropertyKey key;
    const std::type_info& valueType;

protected:
    // Registers at the element; throws Poco::BugcheckException
    // "Registration of optional property has failed" when the key is taken.
    OptionalPropertyBase(const Base::PropertyKey& key, const std::type_info& valueType, Element& parent);
    virtual ~OptionalPropertyBase() = default;

    virtual void initPropertyValue() = 0;

    Element& m_parent;
    bool m_isInitialValue;
};

// An optional property over the typed property P, whose values start as a
// copy of the prototype (format, bounds) given here.
template <typename P>
class OptionalProperty : public OptionalPropertyBase {
public:
    using property_value = typename P::property_value;

    OptionalProperty(const Base::PropertyKey& key, Element& parent, const property_value& prototype = property_value())
        : OptionalPropertyBase(key, typeid(property_value), parent), m_prototype(prototype)
    {
    }
    ~OptionalProperty() override { m_property.reset(); }

    Base::PropertyBase* getBase() const override { return m_property.get(); }
    P* get() const { return m_property.get(); }
    bool isNull() const override { return m_property == nullptr; }

    // The typed property ends; the element sees it destroyed and knows the
    // key again with no property behind it.
    void clear() override
    {
        m_property.reset();
        m_isInitialValue = true;
    }

    bool setValueFromString(const std::string& text) override
    {
        if (m_property == nullptr) {
            if (!m_prototype.isValidStringValue(text)) {
                return false;
            }
            initPropertyValue();
        }
        const bool taken = m_property->setValueFromString(text);
        if (taken) {
            m_isInitialValue = false;
        }
        return taken;
    }

    bool isValidValue(const std::string& text) const override { return m_prototype.isValidStringValue(text); }

protected:
    void initPropertyValue() override;

private:
    property_value m_prototype;
    std::unique_ptr<P> m_property;
};

}  // namespace Data
}  // namespace Wexa

#endif
