#ifndef SFW_REST_DATA_ATTRIBUTEVALUE_H
#define SFW_REST_DATA_ATTRIBUTEVALUE_H

// The typed value of one attribute of a data object: a string, UUID, URI,
// signed or unsigned 64-bit integer, number, boolean, a referenced object,
// or an array of one of these; rendered as JSON, converted to a generic
// value for searching, assigned from a value of the same type, ordered.

#include <Poco/Dynamic/Var.h>
#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/URI.h>
#include <Poco/UUID.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

namespace Wexa {
namespace Data {

class XObjectBase;
using GenericValue = Poco::Dynamic::Var;

class AttributeValueBase {
public:
    virtual ~AttributeValueBase() = default;
    virtual const std::type_info& type() const = 0;
    virtual GenericValue asGeneric() const = 0;
    virtual Poco::Dynamic::Var toJSON(int expandLevel) const = 0;
    virtual bool isXObjReference() const = 0;
    virtual bool isArray() const = 0;
    virtual bool setValue(const AttributeValueBase& other) = 0;
    // Values of another type: by their generic values.
    virtual int compare(const AttributeValueBase& other) const;
};

class AttributeValueStringableBase : public AttributeValueBase {
public:
    virtual std::string toString() const = 0;
};

class AttributeValueArrayBase : public AttributeValueBase {
public:
    virtual std::vector<const AttributeValueBase*> getValueArray() const = 0;
    virtual std::vector<AttributeValueBase*> getValueArray() = 0;
    virtual size_t size() const = 0;
};

class AttributeValueObjectBase : public AttributeValueBase {
public:
    virtual const XObjectBase* getObject() const = 0;
    virtual size_t size() const = 0;
};

namespace Detail {

inline std::string textOf(const std::string& value)
{
    return value;
}
inline std::string textOf(const Poco::UUID& value)
{
    return value.toString();
}
inline std::string textOf(const Poco::URI& value)
{
    return value.toString();
}

template <class T>
int ordered(const T& a, const T& b)
{
    if (a < b) {
        return -1;
    }
    if (b < a) {
        return 1;
    }
    return 0;
}

inline int compareHeld(const std::string& a, const std::string& b)
{
    const int result = a.compare(b);
    return result < 0 ? -1 : (result > 0 ? 1 : 0);
}
inline int compareHeld(const Poco::UUID& a, const Poco::UUID& b)
{
    return ordered(a, b);
}
// URIs are ordered by their paths only.
inline int compareHeld(const Poco::URI& a, const Poco::URI& b)
{
    return compareHeld(a.getPath(), b.getPath());
}
inline int compareHeld(int64_t a, int64_t b)
{
    return ordered(a, b);
}
inline int compareHeld(uint64_t a, uint64_t b)
{
    return ordered(a, b);
}
inline int compareHeld(double a, double b)
{
    return ordered(a, b);
}
inline int compareHeld(bool a, bool b)
{
    return ordered(a, b);
}
// Referenced objects: the object order (name, then id).
template <class T>
auto compareHeld(const T& a, const T& b) -> decltype(static_cast<const XObjectBase&>(a), 0)
{
    if (a < b) {
        return -1;
    }
    if (a > b) {
        return 1;
    }
    return 0;
}

// Arrays: lexicographic over the elements' held values; a prefix first.
template <class E>
int compareHeld(const std::vector<E>& a, const std::vector<E>& b)
{
    const size_t common = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < common; ++i) {
        const int result = compareHeld(a[i].get(), b[i].get());
        if (result != 0) {
            return result;
        }
    }
    return ordered(a.size(), b.size());
}

}  // namespace Detail

template <class T, class Base>
class AttributeValue : public Base {
public:
    using value_type = T;
    static constexpr bool is_reference = std::is_base_of_v<AttributeValueObjectBase, Base>;
    static constexpr bool is_array = std::is_base_of_v<AttributeValueArrayBase, Base>;

    AttributeValue(const AttributeValue&) = default;
    AttributeValue(AttributeValue&&) noexcept = default;
    AttributeValue& operator=(const AttributeValue&) = default;
    AttributeValue& operator=(AttributeValue&&) noexcept = default;
    ~AttributeValue() override = default;

    const T& get() const { return m_value; }
    operator const T&() const { return m_value; }
    void set(const T& value) { m_value = value; }
    void set(T&& value) { m_value = std::move(value); }

    bool operator==(const T& value) const { return m_value == value; }
    bool operator==(const AttributeValue& other) const { return m_value == other.m_value; }
    bool operator<(const AttributeValue& other) const { return Detail::compareHeld(m_value, other.m_value) < 0; }
    bool operator>(const AttributeValue& other) const { return Detail::compareHeld(m_value, other.m_value) > 0; }

    const std::type_info& type() const override { return typeid(T); }
    GenericValue asGeneric() const override { return GenericValue(m_value); }
    Poco::Dynamic::Var toJSON(int) const override { return Poco::Dynamic::Var(m_value); }
    bool isXObjReference() const override { return false; }
    bool isArray() const override { return false; }

    bool setValue(const AttributeValueBase& other) override
    {
        const auto* same = dynamic_cast<const AttributeValue*>(&other);
        if (same == nullptr) {
            return false;
        }
        m_value = same->m_value;
        return true;
    }

    int compare(const AttributeValueBase& other) const override
    {
        if (const auto* same = dynamic_cast<const AttributeValue*>(&other)) {
            return Detail::compareHeld(m_value, same->m_value);
        }
        return AttributeValueBase::compare(other);
    }

protected:
    explicit AttributeValue(const T& value) : m_value(value) {}
    explicit AttributeValue(T&& value) : m_value(std::move(value)) {}

    T m_value;
};

template <class T>
class AttributeValueStringable : public AttributeValue<T, AttributeValueStringableBase> {
public:
    using Super = AttributeValue<T, AttributeValueStringableBase>;

    explicit AttributeValueStringable(const T& value) : Super(value) {}
    explicit AttributeValueStringable(T&& value) : Super(std::move(value)) {}
    AttributeValueStringable(const AttributeValueStringable&) = default;
    AttributeValueStringable(AttributeValueStringable&&) noexcept = default;
    AttributeValueStringable& operator=(const AttributeValueStringable&) = default;
    ~AttributeValueStringable() override = default;

    GenericValue asGeneric() const override { return GenericValue(toString()); }
    Poco::Dynamic::Var toJSON(int) const override { return Poco::Dynamic::Var(toString()); }
    std::string toString() const override { return Detail::textOf(this->m_value); }
};

#define SFW_REST_SCALAR_VALUE(Name, Held)                                   \
    class Name : public AttributeValue<Held, AttributeValueBase> {          \
    public:                                                                 \
        explicit Name(Held value) : AttributeValue(value) {}                \
        Name(const Name&) = default;                                        \
        Name(Name&&) noexcept = default;                                    \
        Name& operator=(const Name&) = default;                             \
        ~Name() override = default;                                         \
    }

SFW_REST_SCALAR_VALUE(AttributeValueInteger, int64_t);
SFW_REST_SCALAR_VALUE(AttributeValueIntegerUnsigned, uint64_t);
SFW_REST_SCALAR_VALUE(AttributeValueNumber, double);
SFW_REST_SCALAR_VALUE(AttributeValueBoolean, bool);

#undef SFW_REST_SCALAR_VALUE

// A referenced object, held by value; T is a generic object.
template <class T>
class AttributeValueObject : public AttributeValue<T, AttributeValueObjectBase> {
public:
    using Super = AttributeValue<T, AttributeValueObjectBase>;
    using object_type = T;

    explicit AttributeValueObject(const T& value) : Super(value) {}
    explicit AttributeValueObject(T&& value) : Super(std::move(value)) {}
    AttributeValueObject(const AttributeValueObject&) = default;
    AttributeValueObject(AttributeValueObject&&) noexcept = default;
    AttributeValueObject& operator=(const AttributeValueObject&) = default;
    ~AttributeValueObject() override = default;

    Poco::Dynamic::Var toJSON(int expandLevel) const override { return this->m_value.toJSON(expandLevel); }
    bool isXObjReference() const override { return true; }
    const XObjectBase* getObject() const override { return &this->m_value; }
    size_t size() const override { return this->m_value.size(); }
};

template <class E>
class AttributeValueArray : public AttributeValue<std::vector<E>, AttributeValueArrayBase> {
public:
    using Super = AttributeValue<std::vector<E>, AttributeValueArrayBase>;
    using value_type = std::vector<E>;
    using element_type = E;
    using element_value_type = typename E::value_type;
    using iterator = typename value_type::iterator;
    using const_iterator = typename value_type::const_iterator;
    static constexpr bool is_reference = E::is_reference;

    AttributeValueArray() : Super(value_type{}) {}
    explicit AttributeValueArray(const value_type& elements) : Super(elements) {}
    explicit AttributeValueArray(value_type&& elements) : Super(std::move(elements)) {}
    AttributeValueArray(std::initializer_list<E> elements) : Super(value_type(elements)) {}
    explicit AttributeValueArray(const std::vector<element_value_type>& values) : Super(value_type{})
    {
        this->m_value.reserve(values.size());
        for (const auto& value : values) {
            this->m_value.emplace_back(value);
        }
    }
    AttributeValueArray(const AttributeValueArray&) = default;
    AttributeValueArray(AttributeValueArray&&) noexcept = default;
    AttributeValueArray& operator=(const AttributeValueArray&) = default;
    ~AttributeValueArray() override = default;

    Poco::Dynamic::Var toJSON(int expandLevel) const override
    {
        Poco::JSON::Array::Ptr array = new Poco::JSON::Array;
        for (const E& element : this->m_value) {
            array->add(element.toJSON(expandLevel));
        }
        return array;
    }

    GenericValue asGeneric() const override
    {
        std::vector<GenericValue> values;
        values.reserve(this->m_value.size());
        for (const E& element : this->m_value) {
            values.emplace_back(element.get());
        }
        return GenericValue(values);
    }

    bool isXObjReference() const override { return is_reference; }
    bool isArray() const override { return true; }

    std::vector<const AttributeValueBase*> getValueArray() const override
    {
        std::vector<const AttributeValueBase*> out;
        out.reserve(this->m_value.size());
        for (const E& element : this->m_value) {
            out.push_back(&element);
        }
        return out;
    }

    std::vector<AttributeValueBase*> getValueArray() override
    {
        std::vector<AttributeValueBase*> out;
        out.reserve(this->m_value.size());
        for (E& element : this->m_value) {
            out.push_back(&element);
        }
        return out;
    }

    size_t size() const override { return this->m_value.size(); }
    bool isEmpty() const { return this->m_value.empty(); }
    void addElement(const E& element) { this->m_value.push_back(element); }
    void addElement(E&& element) { this->m_value.push_back(std::move(element)); }
    // Elements compare by their held values.
    bool hasElement(const E& element) const { return hasElement(element.get()); }
    bool hasElement(const element_value_type& value) const
    {
        for (const E& element : this->m_value) {
            if (element.get() == value) {
                return true;
            }
        }
        return false;
    }
    // Poco::RangeException for an index past the end.
    const E& getElement(uint32_t index) const
    {
        if (index >= this->m_value.size()) {
            throw Poco::RangeException("Attribute array index out of range");
        }
        return this->m_value[index];
    }
    const_iterator removeElement(uint32_t index)
    {
        if (index >= this->m_value.size()) {
            throw Poco::RangeException("Attribute array index out of range");
        }
        return this->m_value.erase(this->m_value.begin() + index);
    }
    const_iterator removeElement(const_iterator position) { return this->m_value.erase(position); }
    iterator begin() { return this->m_value.begin(); }
    iterator end() { return this->m_value.end(); }
    const_iterator begin() const { return this->m_value.begin(); }
    const_iterator end() const { return this->m_value.end(); }

    // The element strings in order (string arrays).
    std::vector<element_value_type> simplify() const
    {
        std::vector<element_value_type> out;
        out.reserve(this->m_value.size());
        for (const E& element : this->m_value) {
            out.push_back(element.get());
        }
        return out;
    }
};

using AttributeValueStringArray = AttributeValueArray<AttributeValueStringable<std::string>>;

namespace Util {

// The JSON array of the elements' JSON forms.
template <class E>
Poco::JSON::Array::Ptr toJson(const std::vector<E>& elements, int expandLevel = 0)
{
    Poco::JSON::Array::Ptr array = new Poco::JSON::Array;
    for (const E& element : elements) {
        array->add(element.toJSON(expandLevel));
    }
    return array;
}

}  // namespace Util

}  // namespace Data
}  // namespace Wexa

#endif
