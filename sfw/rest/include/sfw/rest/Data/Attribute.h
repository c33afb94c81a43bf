#ifndef SFW_REST_DATA_ATTRIBUTE_H
#define SFW_REST_DATA_ATTRIBUTE_H

// Named attributes of a data object and their container: one owned value
// per attribute (or none: declared, not set), the id of the owning object,
// typed access and assignment with type checks, deep copies for another
// owner, and the object's JSON at an expansion level. Not locked: one
// writer at a time and no readers meanwhile; containers may share
// attribute objects, so a value assigned through one is seen by all.

#include "sfw/rest/Data/AttributeValue.h"
#include "sfw/rest/Data/XObjectId.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Object.h>
#include <Poco/SharedPtr.h>

#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

namespace Wexa {
namespace Data {

class AttributeBase {
public:
    using Ptr = Poco::SharedPtr<AttributeBase>;

    virtual ~AttributeBase() = default;
    virtual const std::type_info& type() const = 0;
    virtual const std::string& getName() const = 0;
    virtual AttributeValueBase* getValueBase() const = 0;
    virtual bool isXObjReference() const = 0;
    virtual bool isArray() const = 0;
    // A new attribute for `parent`, owned by the caller; an attribute
    // without value throws Poco::InvalidAccessException.
    virtual AttributeBase* copy(XObjectId parent) const = 0;

    XObjectId parent() const { return m_parentId; }
    AttributeBase& operator=(const AttributeBase&) = default;

protected:
    explicit AttributeBase(XObjectId parent) : m_parentId(parent) {}
    AttributeBase(const AttributeBase&) = default;
    AttributeBase(AttributeBase&&) = default;

    XObjectId m_parentId;

    friend class AttributeContainer;
};

template <class V>
class Attribute : public AttributeBase {
public:
    using attr_value_type = V;
    using value_type = typename V::value_type;

    Attribute(XObjectId parent, const std::string& name, const value_type& value)
        : AttributeBase(parent), m_name(name), m_value(std::make_unique<V>(value))
    {
    }
    Attribute(XObjectId parent, const std::string& name, V&& value)
        : AttributeBase(parent), m_name(name), m_value(std::make_unique<V>(std::move(value)))
    {
    }
    Attribute(XObjectId parent, const std::string& name, const V& value)
        : AttributeBase(parent), m_name(name), m_value(std::make_unique<V>(value))
    {
    }
    // Declared without a value.
    Attribute(XObjectId parent, const std::string& name) : AttributeBase(parent), m_name(name) {}
    Attribute(const Attribute& other)
        : AttributeBase(other), m_name(other.m_name), m_value(other.m_value ? std::make_unique<V>(*other.m_value) : nullptr)
    {
    }
    Attribute(Attribute&&) = default;
    Attribute& operator=(const Attribute& other)
    {
        if (this != &other) {
            AttributeBase::operator=(other);
            m_name = other.m_name;
            m_value = other.m_value ? std::make_unique<V>(*other.m_value) : nullptr;
        }
        return *this;
    }
    Attribute& operator=(Attribute&&) = default;
    ~Attribute() override = default;

    // Poco::NullPointerException when no value is set.
    const value_type& getValue() const { return getAttributeValue().get(); }
    const V& getAttributeValue() const
    {
        if (!m_value) {
            throw Poco::NullPointerException("attribute " + m_name + " is not set");
        }
        return *m_value;
    }
    void setValue(const V& value) { m_value = std::make_unique<V>(value); }
    void setValue(V&& value) { m_value = std::make_unique<V>(std::move(value)); }
    void setValue(const value_type& value) { m_value = std::make_unique<V>(value); }
    void setValue(value_type&& value) { m_value = std::make_unique<V>(std::move(value)); }

    const std::type_info& type() const override { return typeid(value_type); }
    const std::string& getName() const override { return m_name; }
    AttributeValueBase* getValueBase() const override { return m_value.get(); }
    bool isXObjReference() const override { return V::is_reference; }
    bool isArray() const override { return V::is_array; }
    AttributeBase* copy(XObjectId parent) const override
    {
        if (!m_value) {
            throw Poco::InvalidAccessException("attribute " + m_name + " is not set");
        }
        return new Attribute(parent, m_name, *m_value);
    }

private:
    std::string m_name;
    std::unique_ptr<V> m_value;
};

using AttributeMap = std::map<std::string, AttributeBase::Ptr>;
using AttributeMapPtr = Poco::SharedPtr<AttributeMap>;

class AttributeContainer {
public:
    explicit AttributeContainer(XObjectId parent);
    // Empty entries are dropped; attributes of another owner are replaced
    // by copies for this one (with a warning).
    AttributeContainer(XObjectId parent, AttributeMap&& attributes);

    XObjectId parent() const { return m_parentId; }
    size_t size() const { return m_attrMap.size(); }
    bool contains(const std::string& name) const { return m_attrMap.count(name) != 0; }
    void clear() { m_attrMap.clear(); }
    AttributeMap::iterator begin() { return m_attrMap.begin(); }
    AttributeMap::iterator end() { return m_attrMap.end(); }
    AttributeMap::const_iterator begin() const { return m_attrMap.begin(); }
    AttributeMap::const_iterator end() const { return m_attrMap.end(); }
    const AttributeMap& getAttributes() const { return m_attrMap; }

    AttributeBase::Ptr getAttribute(const std::string& name) const;
    AttributeValueBase* getValue(const std::string& name) const;

    template <class V>
    const V& getValue(const std::string& name) const
    {
        const AttributeValueBase* value = getValue(name);
        if (value == nullptr) {
            throw Poco::InvalidAccessException("Attribute " + name + " is not set");
        }
        const auto* typed = dynamic_cast<const V*>(value);
        if (typed == nullptr) {
            throw Poco::InvalidAccessException("Invalid type for attribute " + name + " in AttributeContainer");
        }
        return *typed;
    }

    // False (and an error line) when an attribute of another type holds the
    // name; an attribute without value removes the entry.
    bool setAttribute(const AttributeBase& attr);
    bool setAttribute(AttributeBase::Ptr&& attr);

    template <class V>
    void setValue(const std::string& name, V&& value)
    {
        using Value = std::decay_t<V>;
        const auto it = m_attrMap.find(name);
        if (it != m_attrMap.end() && it->second) {
            auto* typed = dynamic_cast<Attribute<Value>*>(it->second.get());
            if (typed == nullptr) {
                throw Poco::InvalidAccessException("Invalid type for attribute " + name + " in AttributeContainer");
            }
            typed->setValue(std::forward<V>(value));
            return;
        }
        m_attrMap[name] = AttributeBase::Ptr(new Attribute<Value>(m_parentId, name, std::forward<V>(value)));
    }

    void removeValue(const std::string& name) { m_attrMap.erase(name); }

    static AttributeContainer deepCopy(const AttributeContainer& other);
    static AttributeContainer deepCopy(XObjectId parent, const AttributeMap& attributes);

    Poco::JSON::Object::Ptr toJSON(int expandLevel) const;
    Poco::JSON::Object::Ptr toJSON(const std::vector<std::string>& attrExpansion) const;

private:
    AttributeMap m_attrMap;
    XObjectId m_parentId;
};

}  // namespace Data
}  // namespace Wexa

#endif
