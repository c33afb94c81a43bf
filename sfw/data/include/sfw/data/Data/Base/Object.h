#ifndef SFW_DATA_DATA_BASE_OBJECT_H
#define SFW_DATA_DATA_BASE_OBJECT_H

// An object owns a map of named properties (it never deletes them) and the
// recursive read/write lock that guards the map and every registered
// property's value. Renders itself as a JSON object in key order.

#include "sfw/data/Data/Base/PropertyBase.h"
#include "sfw/util/Sync/RecursiveRWLock.h"

#include <Poco/JSON/Object.h>
#include <Poco/UUID.h>

#include <map>
#include <string>
#include <vector>

namespace Wexa {
namespace Data {
namespace Base {

class Object {
public:
    class Type {
    public:
        explicit Type(const std::string& name) : m_name(name), m_identifier(name), m_path("/") {}
        Type(const std::string& name, const Type& parent)
            : m_name(name), m_identifier(parent.m_identifier + "." + name), m_path(parent.m_path + parent.m_name + "/")
        {
        }
        Type(const std::string& name, const Object& parent) : Type(name, parent.getType()) {}

        const std::string& name() const { return m_name; }
        const std::string& identifier() const { return m_identifier; }
        const std::string& path() const { return m_path; }

    private:
        std::string m_name;
        std::string m_identifier;
        std::string m_path;
    };

    using PropertyReferenceMap = std::map<PropertyKey, PropertyBase*>;

    // Throws Poco::NullPointerException "Every Object requires a RWLock!"
    // for a null lock.
    Object(const Type& type, const RecursiveRWLockPtr& lock);
    // Takes only the other's type; the subclass registers its properties.
    Object(const Object& other, const RecursiveRWLockPtr& lock);
    virtual ~Object();

    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    const Type& getType() const { return m_type; }
    const RecursiveRWLockPtr& getPropertyLock() const { return m_propertyLock; }

    bool hasProperty(const PropertyKey& key) const;
    bool knowsProperty(const PropertyKey& key) const;
    virtual PropertyBase* getProperty(const PropertyKey& key) const;
    std::vector<std::string> getPropertyKeys() const;
    std::vector<PropertyBase*> getProperties() const;

    virtual Poco::UUID getIdentification() const = 0;
    virtual Poco::JSON::Object::Ptr toJSON(int expand) const;

    // Whether the property under `key` may be written now.
    virtual bool checkWriteAccess(const PropertyKey& key) const = 0;

protected:
    friend class PropertyBase;

    bool registerProperty(const PropertyKey& key, PropertyBase* property);
    void unregisterAllProperties();
    void adoptPropertyLock(const Object& other);
    void resetPropertyLock();

    virtual void onPropertyUpdate(const PropertyEventPayload&) {}
    virtual void onPropertyDestroyed(const PropertyEventPayload&) {}
    virtual void onRegisterProperty(const PropertyKey&, PropertyBase*) {}
    virtual void onUnregisterProperty(const PropertyKey&, PropertyBase*) {}

    virtual void onPropertyDestroyedPriv(const void* sender, PropertyEventPayload& payload);

    // The lock pointer, checked, as a holder that keeps it alive while used.
    RecursiveRWLockPtr lockPtr() const;

private:
    void onPropertyUpdatePriv(const void* sender, PropertyEventPayload& payload);
    void registerPropertyEvents(PropertyBase* property);
    void unregisterPropertyEvents(PropertyBase* property);
    void swapPropertyLock(const RecursiveRWLockPtr& next);

    PropertyReferenceMap m_ownProperties;
    RecursiveRWLockPtr m_propertyLock;
    Type m_type;
};

}  // namespace Base
}  // namespace Data
}  // namespace Wexa

#endif
