#ifndef SFW_DATA_DATA_BASE_PROPERTY_H
#define SFW_DATA_DATA_BASE_PROPERTY_H

// A typed property: one value of a fixed value type, changed only through
// one protocol (write access, the owner's write lock, the value's own check,
// then ValueChanged and Updated on the changing thread, lock still held).

#include "sfw/data/Data/Base/PropertyBase.h"
#include "sfw/data/Data/Base/PropertyValueArray.h"
#include "sfw/data/Data/Base/PropertyValueString.h"
#include "sfw/data/Data/Base/PropertyValues.h"

#include <Poco/BasicEvent.h>
#include <Poco/Mutex.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Wexa {
namespace Data {
namespace Base {

template <typename T>
class Property;

template <typename T>
class IPropertyValueChangedEventSource {
public:
    using property_value = T;

    struct ValueChangedEventPayload : public PropertyEventPayload {
        ValueChangedEventPayload(Property<T>* source, const T& old)
            : PropertyEventPayload(source, PROPERTY_VALUE_CHANGED), concreteSource(source), oldValue(old)
        {
        }
        Property<T>* getSourceProperty() const { return concreteSource; }
        const T& getOldValue() const { return oldValue; }

        Property<T>* concreteSource;
        T oldValue;
    };

    virtual ~IPropertyValueChangedEventSource() = default;

    Poco::BasicEvent<ValueChangedEventPayload, Poco::FastMutex> ValueChanged;
};

template <typename T>
class Property : public PropertyBase, public IPropertyValueChangedEventSource<T> {
public:
    using property_value = T;
    using value_type = typename T::value_type;
    using ValueChangedEventPayload = typename IPropertyValueChangedEventSource<T>::ValueChangedEventPayload;

    Property(const PropertyKey& key, Object* owner, const T& value) : PropertyBase(key, owner), m_value(value) {}
    Property(const PropertyKey& key, const T& value, Object* owner) : PropertyBase(key, owner), m_value(value) {}
    Property(const Property& other, Object* owner) : PropertyBase(other.getKey(), owner), m_value(other.m_value) {}

    ~Property() override { raiseDestroyed(); }

    const T& getPropertyValue() const
    {
        OwnerLock lock(*this, false);
        return m_value;
    }
    operator const T&() const { return getPropertyValue(); }
    const PropertyValueBase& getPropertyValueBase() const override { return getPropertyValue(); }

    // What the value's own getValue gives: a reference to the stored value,
    // or a copy where the value computes its answer (an object reference).
    using read_type = decltype(std::declval<const T&>().getValue());
    read_type getValue() const
    {
        OwnerLock lock(*this, false);
        return m_value.getValue();
    }
    operator read_type() const { return getValue(); }

    bool setValueFromString(const std::string& text) override
    {
        return change([&](T& value) { return value.setValueFromString(text); });
    }
    bool setValue(const value_type& value)
    {
        return change([&](T& stored) { return stored.setValue(value); });
    }
    bool setValue(const T& value) { return setPropertyValue(value); }
    bool setPropertyValue(const T& value)
    {
        return change([&](T& stored) { return stored.setValue(value.getValue()); });
    }

    bool clear() override { return false; }
    bool isArray() const override { return m_value.isArray(); }
    bool isReference() const override { return m_value.isReference(); }

    bool matches(const Poco::RegularExpression& regex) const override
    {
        OwnerLock lock(*this, false);
        return m_value.matches(regex);
    }
    bool matches(const Util::WildcardPattern& pattern) const override
    {
        OwnerLock lock(*this, false);
        return m_value.matches(pattern);
    }

    Poco::Dynamic::Var toJSON(int expand) const override
    {
        OwnerLock lock(*this, false);
        return m_value.toJSON(expand);
    }

    // A new, empty index for this key (defined with the index).
    PropertyIndexBasePtr createIndex() const override;

protected:
    template <typename F>
    bool change(F&& apply)
    {
        if (!isModifiable()) {
            return false;
        }
        OwnerLock lock(*this, true);
        const T old(m_value);
        if (!apply(m_value)) {
            return false;
        }
        notifyValueChanged(old);
        return true;
    }

    void notifyValueChanged(const T& old)
    {
        ValueChangedEventPayload typed(this, old);
        this->ValueChanged.notify(this, typed);
        PropertyEventPayload generic(this, PropertyEventPayload::PROPERTY_VALUE_CHANGED, old.getGenericValue());
        Updated.notify(this, generic);
    }

    T m_value;
};

template <typename E>
class PropertyArray : public Property<PropertyValueArray<E>> {
public:
    using element_type = E;
    using element_value_type = typename E::value_type;
    using property_value = PropertyValueArray<E>;

    PropertyArray(const PropertyKey& key, Object* owner, const property_value& value)
        : Property<property_value>(key, owner, value)
    {
    }
    PropertyArray(const PropertyArray& other, Object* owner) : Property<property_value>(other, owner) {}

    bool addElement(const element_type& element)
    {
        return this->change([&](property_value& value) { return value.addElement(element); });
    }
    bool addElement(const element_value_type& text)
    {
        return this->change([&](property_value& value) { return value.addElement(text); });
    }
    bool removeElement(const element_type& element)
    {
        return this->change([&](property_value& value) { return value.removeElement(element); });
    }
    bool clear() override
    {
        return this->change([](property_value& value) {
            value.clear();
            return true;
        });
    }

    std::vector<std::string> toStringVector() const
    {
        PropertyBase::OwnerLock lock(*this, false);
        return this->m_value.toStringVector();
    }
};

using PropertyString = Property<PropertyValueString>;
using PropertyInteger = Property<PropertyValueNumberBase<int64_t>>;
using PropertyUuid = Property<PropertyValueUuid>;
using PropertyUri = Property<PropertyValueUri>;
using PropertyStringArray = PropertyArray<PropertyValueString>;
using PropertyServiceCategoryArray =
    PropertyArray<PropertyValueFormatedString<PropertyValueString::STRING_FORMAT_SERVICECATEGORY>>;
using PropertyVersionArray = PropertyArray<PropertyValueFormatedString<PropertyValueString::STRING_FORMAT_VERSION>>;

}  // namespace Base
}  // namespace Data
}  // namespace Wexa

#include "sfw/data/Data/Base/PropertyIndex.h"

#endif
