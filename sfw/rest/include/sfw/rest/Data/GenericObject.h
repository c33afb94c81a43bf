/*
 * Gives the abstract data objects their storage: a template wraps an object base and answers its
 * virtual attribute, identity and JSON getters from a single attribute container. Name, UUID and
 * URI are ordinary attributes under the base's keys, so setters write and getters read through the
 * same container. The further getters that ServiceBase and ResourceBase declare are left to a
 * deriving class, as MicroServiceInfo does for services. ElementGeneric applies the template to
 * ElementBase, which keeps the service and resource names outside the container.
 */
#ifndef SFW_REST_DATA_GENERICOBJECT_H
#define SFW_REST_DATA_GENERICOBJECT_H

// Data objects that keep their whole state in an attribute container: the
// generic object over one of the object bases, the plain generic XObject
// (also the object type of reference values) and the generic element.
// Copies are deep (own attribute objects, same object id).

#include "sfw/rest/Data/Attribute.h"
#include "sfw/rest/Data/AttributeValue.h"
#include "sfw/rest/Data/XObjectBase.h"

#include <Poco/Exception.h>
#include <Poco/URI.h>
#include <Poco/UUID.h>

#include <string>
#include <utility>
#include <vector>

namespace Wexa {
namespace Data {

namespace Detail {

// Poco::DataException when a non-empty URI's path lacks the UUID's text.
void checkIdentity(const Poco::UUID& uuid, const Poco::URI& uri);

}  // namespace Detail

class ElementGeneric;

template <class Base>
class GenericObject : public Base {
public:
    using this_type = GenericObject<Base>;

    // Stores no name, UUID or URI itself; whoever uses this form sets them afterwards.
    explicit GenericObject(XObjectId id) : Base(id), m_attrContainer(id) {}

    GenericObject(const std::string& name, const Poco::UUID& uuid, const Poco::URI& uri, XObjectId id)
        : Base(id), m_attrContainer(id)
    {
        // Checked before anything is stored. The base is already built here, so when the check
        // throws, its destructor still runs. An empty URI passes; "/s/r/" followed by another UUID
        // does not.
        Detail::checkIdentity(uuid, uri);
        setId(uuid);
        setUri(uri);
        setName(name);
    }

    // Both texts are parsed before the delegated constructor starts, so one that Poco refuses
    // throws while neither base nor container exists.
    GenericObject(const std::string& name, const std::string& uuid, const std::string& uri, XObjectId id)
        : GenericObject(name, Poco::UUID(uuid), Poco::URI(uri), id)
    {
    }

    GenericObject(const GenericObject& other)
        : Base(other), m_attrContainer(AttributeContainer::deepCopy(other.m_attrContainer))
    {
    }
    // The first move reaches no further than the Base part of `other`, so its container is still
    // whole when the second initializer takes it.
    GenericObject(GenericObject&& other) noexcept
        : Base(std::move(other)), m_attrContainer(std::move(other.m_attrContainer))
    {
    }
    GenericObject& operator=(const GenericObject& other)
    {
        if (this != &other) {
            Base::operator=(other);
            // Copies the attributes instead of sharing them, so a later change to one object does
            // not show in the other.
            m_attrContainer = AttributeContainer::deepCopy(other.m_attrContainer);
        }
        return *this;
    }
    GenericObject& operator=(GenericObject&& other) noexcept
    {
        if (this != &other) {
            Base::operator=(std::move(other));
            m_attrContainer = std::move(other.m_attrContainer);
        }
        return *this;
    }
    ~GenericObject() override = default;

    // Hands out the map by value; getAttributesRef below spares that copy.
    AttributeMap getAttributes() const override { return m_attrContainer.getAttributes(); }
    AttributeBase::Ptr getAttribute(const std::string& name) const override { return m_attrContainer.getAttribute(name); }
    bool hasValue(const std::string& name) const override { return m_attrContainer.contains(name); }
    size_t size() const override { return m_attrContainer.size(); }
    AttributeValueBase* getValue(const std::string& name) const override { return m_attrContainer.getValue(name); }
    std::string getName() const override
    {
        // The value class named here must be the one setName stores; the same pairing holds for
        // getId with setId and getUri with setUri.
        return m_attrContainer.getValue<AttributeValueStringable<std::string>>(XObjectBase::KEY_NAME).get();
    }
    Poco::UUID getId() const override
    {
        return m_attrContainer.getValue<AttributeValueStringable<Poco::UUID>>(XObjectBase::KEY_ID).get();
    }
    Poco::URI getUri() const override
    {
        return m_attrContainer.getValue<AttributeValueStringable<Poco::URI>>(XObjectBase::KEY_URI).get();
    }
    Poco::JSON::Object::Ptr toJSON(int expandLevel) const override { return m_attrContainer.toJSON(expandLevel); }
    Poco::JSON::Object::Ptr toJSON(const std::vector<std::string>& attrExpansion) const override
    {
        return m_attrContainer.toJSON(attrExpansion);
    }

    // The reference belongs to this object's container: it must not outlive the object, and it
    // follows later changes.
    const AttributeMap& getAttributesRef() const { return m_attrContainer.getAttributes(); }
    void setName(const std::string& name)
    {
        m_attrContainer.setValue(XObjectBase::KEY_NAME, AttributeValueStringable<std::string>(name));
    }
    // Replaces the UUID attribute while the process-local id() stays. Neither this nor setUri
    // repeats the constructor's identity check, so a caller changing one has to keep the other
    // matching.
    void setId(const Poco::UUID& id)
    {
        m_attrContainer.setValue(XObjectBase::KEY_ID, AttributeValueStringable<Poco::UUID>(id));
    }
    // Poco::SyntaxException for a text that is no UUID.
    void setId(const std::string& id) { setId(Poco::UUID(id)); }
    void setUri(const Poco::URI& uri)
    {
        m_attrContainer.setValue(XObjectBase::KEY_URI, AttributeValueStringable<Poco::URI>(uri));
    }
    void setUri(const std::string& uri) { setUri(Poco::URI(uri)); }
    bool setAttribute(const AttributeBase& attr) { return m_attrContainer.setAttribute(attr); }
    bool setAttribute(AttributeBase::Ptr&& attr) { return m_attrContainer.setAttribute(std::move(attr)); }
    void removeValue(const std::string& name) { m_attrContainer.removeValue(name); }

    // The caller names the attribute type A, whose attr_value_type selects the stored value class.
    // Held is deduced, so an lvalue is passed on as an lvalue and an rvalue can be moved.
    template <class A, class Held>
    void setValue(const std::string& name, Held&& value)
    {
        using V = typename A::attr_value_type;
        m_attrContainer.setValue(name, V(std::forward<Held>(value)));
    }

protected:
    // From another object of the base: same id, own copies of its attributes.
    explicit GenericObject(const Base& other)
        : Base(other), m_attrContainer(AttributeContainer::deepCopy(other.id(), other.getAttributes()))
    {
    }
    // The base made from `source` (its id copied or moved), with `container`.
    template <class Source>
    GenericObject(Source&& source, AttributeContainer&& container)
        : Base(std::forward<Source>(source)), m_attrContainer(std::move(container))
    {
    }

    // Declared in the derived class, so the base, and with it the object id, is built first.
    AttributeContainer m_attrContainer;

    // ElementGeneric derives from the template over ElementBase, a different class from
    // XObjectGeneric. Without this it could not reach the protected container of an XObjectGeneric
    // it is made from.
    friend class ElementGeneric;
};

using XObjectGeneric = GenericObject<XObjectBase>;
using AttributeValueObjectGeneric = AttributeValueObject<XObjectGeneric>;

class ElementGeneric : public GenericObject<ElementBase> {
public:
    ElementGeneric(const std::string& service, const std::string& resource, const std::string& name,
                   const Poco::UUID& uuid, XObjectId id);
    // The URI keeps the UUID text as passed, so an upper-case text fails the
    // identity check.
    ElementGeneric(const std::string& service, const std::string& resource, const std::string& name,
                   const std::string& uuid, XObjectId id);
    // Only the path of `uri` is kept.
    ElementGeneric(const Poco::URI& uri, const std::string& name, XObjectId id);
    explicit ElementGeneric(const ElementBase& other);
    explicit ElementGeneric(const XObjectGeneric& other);
    explicit ElementGeneric(XObjectGeneric&& other);
    // Takes the remaining kinds of object, such as a service. Overload resolution prefers the
    // nearest class, so an XObjectGeneric goes to the two constructors above and an element to the
    // ElementBase one.
    explicit ElementGeneric(const XObjectBase& other);
    ElementGeneric(const ElementGeneric&) = default;
    ElementGeneric(ElementGeneric&&) = default;
    // Declaring the move operations suppresses the implicit copy assignment, so assigning one
    // named element to another does not compile; copy() makes a duplicate explicitly.
    ElementGeneric& operator=(ElementGeneric&&) = default;
    ~ElementGeneric() override = default;

    ElementGeneric copy() const { return ElementGeneric(*this); }
};

}  // namespace Data
}  // namespace Wexa

#endif
