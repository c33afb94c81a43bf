#ifndef SFW_DATA_DATA_XOBJECT_H
#define SFW_DATA_DATA_XOBJECT_H

// The base of every addressable object: an id, a name and a URI that only
// the object itself changes, a JSON identity, an ordering (name, then id)
// and a Destroyed event raised once from the destructor. The references
// that show the object are told of its end after Destroyed's listeners,
// from a set of their own: a reference comes and goes in logarithmic time
// however many show the object (in the event's list each removal was a
// search and a move of the rest).

#include "sfw/data/Data/Base/Object.h"
#include "sfw/data/Data/Base/Property.h"
#include "sfw/data/Data/OperationResult.h"

#include <Poco/BasicEvent.h>
#include <Poco/JSON/Object.h>
#include <Poco/Mutex.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>

namespace Wexa {
namespace Data {

class ReferenceWatch;

class XObject : public Base::Object {
public:
    static const Base::PropertyKey KEY_ID;
    static const Base::PropertyKey KEY_NAME;
    static const Base::PropertyKey KEY_URI;

    Poco::BasicEvent<const XObject, Poco::FastMutex> Destroyed;

    // The URI is the type's path followed by the id.
    XObject(const Type& type, const Base::PropertyValueString& name, const Base::PropertyValueUuid& id);
    // Throws Poco::DataException "Failed to initialise XObject from JSON
    // object!" when the identity cannot be read from `json`.
    XObject(const Type& type, const Poco::JSON::Object::Ptr& json);
    XObject(const XObject& other);
    ~XObject() override;

    XObject& operator=(const XObject&) = delete;

    Poco::UUID getIdentification() const override;
    const Base::PropertyUuid& getId() const { return m_uuid; }
    const Base::PropertyString& getName() const { return m_name; }
    const Base::PropertyUri& getUri() const { return m_uri; }

    Poco::JSON::Object::Ptr toJSON(int expand) const override;

    bool operator==(const XObject& other) const;
    bool operator!=(const XObject& other) const { return !(*this == other); }
    bool operator<(const XObject& other) const;
    bool operator>(const XObject& other) const { return other < *this; }

    // True from the moment Destroyed is raised: a listener added now may
    // miss it and must not rely on it.
    bool isDestroying() const { return m_destroyedRaised.load(); }

    // For XObjectReference: a watch told of the object's end, as a listener
    // of Destroyed is (one added once the end has begun may miss it).
    void addReferenceWatch(const Poco::SharedPtr<ReferenceWatch>& watch);
    void removeReferenceWatch(const ReferenceWatch& watch);

protected:
    explicit XObject(const Type& type);

    OperationResult initXObjectFromJSON(const Poco::JSON::Object::Ptr& json);
    OperationResult initPropertyFromJSON(const Poco::JSON::Object::Ptr& json, Base::PropertyBase& property);

    void setId(const Base::PropertyValueUuid& value) { setOwnPropertyValue(value, m_uuid); }
    void setName(const Base::PropertyValueString& value) { setOwnPropertyValue(value, m_name); }
    void setUri(const Base::PropertyValueUri& value) { setOwnPropertyValue(value, m_uri); }

    template <typename V>
    bool setOwnPropertyValue(const V& value, Base::Property<V>& property)
    {
        OwnChange change(*this, property.getKey());
        return property.setValue(value.getValue());
    }
    bool setOwnPropertyValueFromString(const std::string& text, Base::PropertyBase& property);

    bool checkWriteAccess(const Base::PropertyKey& key) const override { return isChangedByOwner(key); }
    bool isChangedByOwner(const Base::PropertyKey& key) const;

    // Names the own property being changed while it holds the write lock.
    class OwnChange {
    public:
        OwnChange(XObject& object, const Base::PropertyKey& key);
        ~OwnChange();
        OwnChange(const OwnChange&) = delete;
        OwnChange& operator=(const OwnChange&) = delete;

    private:
        XObject& m_object;
        RecursiveRWLockPtr m_lock;
        Base::PropertyKey m_previous;
        std::thread::id m_previousChanger;
    };

    // Raises Destroyed once; derived classes call it first in their
    // destructor so that listeners still see the whole object.
    void raiseDestroyed() noexcept;

private:
    Base::PropertyKey m_toBeModified;
    // The thread that makes the own change: the key opens write access to
    // that thread alone, and other threads ask without reading the key.
    std::atomic<std::thread::id> m_changer{};
    Base::PropertyUuid m_uuid;
    Base::PropertyString m_name;
    Base::PropertyUri m_uri;
    std::atomic<bool> m_destroyedRaised{false};
    Poco::FastMutex m_watchMutex;  // nests nothing: the watches are told outside it
    std::map<const ReferenceWatch*, Poco::SharedPtr<ReferenceWatch>> m_watches;
};

}  // namespace Data
}  // namespace Wexa

#endif
