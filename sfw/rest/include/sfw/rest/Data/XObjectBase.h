/*
 * Separates what a data object can be asked from how it is stored: XObjectBase declares the
 * attribute, identity and JSON getters as pure virtual functions and holds just the object id
 * itself. Services lead to their resources and resources to their elements through shared
 * pointers, so a caller can walk the tree without knowing the concrete classes. ElementBase also
 * carries state of its own, the two names that place it below a service and a resource.
 */
#ifndef SFW_REST_DATA_XOBJECTBASE_H
#define SFW_REST_DATA_XOBJECTBASE_H

// The abstract bases of the framework's data objects: identity (name, UUID,
// URI), a process-local object id, attribute access, JSON rendering and
// ordering (by name, then UUID); the descriptive getters of services and
// resources; an element's service and resource names from its URI
// "/<service>/<resource>/<uuid>". The registry of ids in use is the only
// state shared between threads, under its own mutex.

#include "sfw/rest/Data/Attribute.h"
#include "sfw/rest/Data/AttributeValue.h"
#include "sfw/rest/Data/XObjectId.h"

#include <Poco/JSON/Object.h>
#include <Poco/SharedPtr.h>
#include <Poco/URI.h>
#include <Poco/UUID.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

namespace Wexa {
namespace Data {

class XObjectBase {
public:
    using Ptr = Poco::SharedPtr<XObjectBase>;

    // GenericObject stores and reads the identity attributes under these three keys, so a lookup
    // by name through getValue finds them like any other attribute.
    static const std::string KEY_NAME;
    static const std::string KEY_ID;
    static const std::string KEY_URI;

    explicit XObjectBase(XObjectId id);
    XObjectBase(const XObjectBase& other);
    XObjectBase(XObjectBase&& other) noexcept;
    XObjectBase& operator=(const XObjectBase& other);
    XObjectBase& operator=(XObjectBase&& other) noexcept;
    // Virtual because objects are deleted through shared pointers to this base.
    virtual ~XObjectBase();

    virtual AttributeMap getAttributes() const = 0;
    virtual AttributeBase::Ptr getAttribute(const std::string& name) const = 0;
    virtual bool hasValue(const std::string& name) const = 0;
    virtual size_t size() const = 0;
    virtual AttributeValueBase* getValue(const std::string& name) const = 0;
    virtual std::string getName() const = 0;
    virtual Poco::UUID getId() const = 0;
    virtual Poco::URI getUri() const = 0;
    // Two renderings share one name: expansion by depth or by a list of attributes. A class that
    // declares just one of them hides the other for calls through its own type.
    virtual Poco::JSON::Object::Ptr toJSON(int expandLevel) const = 0;
    virtual Poco::JSON::Object::Ptr toJSON(const std::vector<std::string>& attrExpansion) const = 0;

    // The name decides first and the UUID settles equal names, so "a" sorts before "b" whatever
    // their UUIDs. getName returns a copy, which makes comparing long lists more than a pointer's
    // work.
    virtual bool operator<(const XObjectBase& other) const;
    virtual bool operator>(const XObjectBase& other) const;
    virtual bool operator==(const XObjectBase& other) const;
    virtual bool operator!=(const XObjectBase& other) const;

    XObjectId id() const { return m_objId; }
    static bool isXObjectAttribute(const std::string& attrname);
    // A free id, starting after the last one given; not entered.
    static XObjectId selectNextId();

protected:
    // Derived classes cannot write m_objId directly, which keeps id changes inside the class that
    // also owns the registry.
    void resetId(XObjectId id);

private:
    XObjectId m_objId = -1;

    // A multiset, because a copy keeps its source's object id and the same id can then have
    // several holders at once. With a plain set the first holder to go would free an id still in
    // use.
    static std::unordered_multiset<XObjectId> m_knownIds;
    // To be held for every read or change of m_knownIds. The objects carry no lock of their own,
    // so sharing one object between threads needs a lock outside it.
    static std::mutex m_mtxKnownIds;
};

// Enough for getResources, which names the type in its return value before the definition further
// down.
class ResourceBase;
class ElementBase;

class ServiceBase : public XObjectBase {
public:
    using Ptr = Poco::SharedPtr<ServiceBase>;

    static const std::string KEY_PRIVILEGES;
    static const std::string KEY_SERVICE_CATEGORIES;
    static const std::string KEY_VERSIONS;
    static const std::string KEY_PORT;
    static const std::string KEY_DESCRIPTION;

    explicit ServiceBase(XObjectId id) : XObjectBase(id) {}
    // Brings over what XObjectBase itself holds, the object id. Attributes are the deriving
    // class's business, as in GenericObject's protected constructors.
    explicit ServiceBase(const XObjectBase& other) : XObjectBase(other) {}
    explicit ServiceBase(XObjectBase&& other) : XObjectBase(std::move(other)) {}
    ServiceBase(const ServiceBase&) = default;
    ServiceBase(ServiceBase&&) = default;
    ~ServiceBase() override = default;

    virtual std::vector<std::string> getPrivileges() const = 0;
    virtual std::vector<std::string> getServiceCategories() const = 0;
    virtual std::vector<std::string> getVersions() const = 0;
    virtual std::string getDescription() const = 0;
    virtual uint32_t getPort() const = 0;
    // Returned by reference, so an implementation needs a string that lives on after the call,
    // such as a member.
    virtual const std::string& getSpecification() const = 0;
    virtual void updateServiceId(const Poco::UUID& id) = 0;
    // The braces build a list with one element, not a vector of that length: port 8080 gives
    // {8080}, and port 0 gives {0} rather than an empty list.
    virtual std::vector<uint32_t> getAllPorts() const { return {getPort()}; }
    virtual std::vector<Poco::SharedPtr<ResourceBase>> getResources() const = 0;
};

class ElementBase : public XObjectBase {
public:
    using Ptr = Poco::SharedPtr<ElementBase>;

    explicit ElementBase(XObjectId id) : XObjectBase(id) {}
    ElementBase(const std::string& service, const std::string& resource, XObjectId id);
    ElementBase(const Poco::URI& uri, XObjectId id);
    explicit ElementBase(const XObjectBase& other);
    explicit ElementBase(XObjectBase&& other);
    ElementBase(const ElementBase&) = default;
    ElementBase(ElementBase&&) = default;
    ~ElementBase() override = default;

    const std::string& service() const { return m_serviceName; }
    const std::string& resource() const { return m_resourceName; }

protected:
    void initialize(const std::string& service, const std::string& resource);
    // Exactly three path segments, else Poco::InvalidArgumentException
    // "Invalid Element URI" (after an error line); `uuid` gets the third.
    void initialize(const Poco::URI& uri, std::string* uuid);

private:
    // For the URI "/s/r/u" these are "s" and "r". They are kept apart from the attributes, so a
    // later setUri on a generic object leaves them as they were.
    std::string m_serviceName;
    std::string m_resourceName;
};

using ElementCollection = std::vector<ElementBase::Ptr>;

class ResourceBase : public XObjectBase {
public:
    using Ptr = Poco::SharedPtr<ResourceBase>;

    static const std::string KEY_DESCRIPTION;

    explicit ResourceBase(XObjectId id) : XObjectBase(id) {}
    ResourceBase(const ResourceBase&) = default;
    ResourceBase(ResourceBase&&) = default;
    ~ResourceBase() override = default;

    virtual std::string getDescription() const = 0;
    virtual const std::string& getSpecification() const = 0;
    // Looks up by process-local object id, not by UUID, so the number has no meaning in another
    // process.
    virtual bool hasElement(XObjectId id) const = 0;
    virtual ElementBase::Ptr getElement(XObjectId id) const = 0;
    // The vector is the caller's own, and its shared pointers keep the elements alive for as long
    // as it is held.
    virtual ElementCollection getElements() const = 0;
};

}  // namespace Data
}  // namespace Wexa

#endif
