#ifndef SFW_DATA_DATA_BASE_PROPERTYBASE_H
#define SFW_DATA_DATA_BASE_PROPERTYBASE_H

// A named property that belongs to at most one object and shares that
// object's lock. It tells its owner about changes of owner and about its
// destruction through two synchronous events.

#include "sfw/data/Data/Base/PropertyIndexBase.h"
#include "sfw/data/Data/Base/PropertyValueBase.h"
#include "sfw/util/Sync/RecursiveRWLock.h"

#include <Poco/BasicEvent.h>
#include <Poco/Dynamic/Var.h>
#include <Poco/Mutex.h>
#include <Poco/RegularExpression.h>

#include <atomic>
#include <string>

namespace Wexa {
namespace Data {
namespace Base {

class Object;
class PropertyBase;

using PropertyKey = std::string;

class PropertyEventPayload {
public:
    enum Event { PROPERTY_VALUE_CHANGED = 0, PROPERTY_OWNER_CHANGED = 1, PROPERTY_DESTROYED = 2 };

    PropertyEventPayload(PropertyBase* source, Event event) : m_source(source), m_event(event) {}
    PropertyEventPayload(PropertyBase* source, Event event, const Poco::Dynamic::Var& previous)
        : m_source(source), m_event(event), m_previousValue(previous)
    {
    }

    PropertyBase* getSourceProperty() const { return m_source; }
    Event getEvent() const { return m_event; }
    const Poco::Dynamic::Var& getPreviousValue() const { return m_previousValue; }

protected:
    PropertyBase* m_source;
    Event m_event;
    Poco::Dynamic::Var m_previousValue;
};

class IPropertyEventSource {
public:
    virtual ~IPropertyEventSource() = default;

    Poco::BasicEvent<PropertyEventPayload, Poco::FastMutex> Destroyed;
    Poco::BasicEvent<PropertyEventPayload, Poco::FastMutex> Updated;
};

class PropertyBase : public IPropertyEventSource {
public:
    // Throws Poco::AssertionViolationException for an empty key. Registers
    // itself with the parent, when there is one.
    PropertyBase(const PropertyKey& key, Object* parent);
    // Raises Destroyed; never throws.
    ~PropertyBase() override;

    PropertyBase(const PropertyBase&) = delete;
    PropertyBase& operator=(const PropertyBase&) = delete;

    const PropertyKey& getKey() const { return m_key; }
    Object* getParent() const { return m_parent.load(); }
    // Raises Updated with PROPERTY_OWNER_CHANGED when the owner differs.
    void setParent(Object* parent);
    bool isModifiable() const;

    virtual const PropertyValueBase& getPropertyValueBase() const = 0;
    virtual bool clear() = 0;
    virtual bool setValueFromString(const std::string& text) = 0;
    virtual bool isArray() const = 0;
    virtual bool isReference() const = 0;
    virtual bool matches(const Poco::RegularExpression& regex) const = 0;
    virtual bool matches(const Util::WildcardPattern& pattern) const = 0;
    virtual PropertyIndexBasePtr createIndex() const = 0;
    virtual Poco::Dynamic::Var toJSON(int expand) const = 0;

    // The owner's lock, or null without an owner.
    RecursiveRWLockPtr getLock() const;

protected:
    // Holds the owner's lock (as it was when taken) for a scope; nothing
    // without an owner. Throws Poco::NullPointerException when the owner has
    // no lock.
    class OwnerLock {
    public:
        OwnerLock(const PropertyBase& property, bool write);
        ~OwnerLock();
        OwnerLock(const OwnerLock&) = delete;
        OwnerLock& operator=(const OwnerLock&) = delete;

    private:
        RecursiveRWLockPtr m_lock;
        bool m_write;
    };

    void readLock() const;
    void writeLock() const;
    void readUnlock() const;
    void writeUnlock() const;

    // Raises Destroyed once; later calls do nothing. Typed properties call it
    // first in their destructor, while their value is intact.
    void raiseDestroyed() noexcept;

private:
    void registerAtOwner();

    PropertyKey m_key;
    // Changed under the locks of the old and the new owner; a move reads it
    // before it has them, and reads it again under them.
    std::atomic<Object*> m_parent;
    bool m_destroyedRaised = false;
};

}  // namespace Base
}  // namespace Data
}  // namespace Wexa

#endif
