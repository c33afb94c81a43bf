#include "sfw/data/Data/Base/Object.h"

#include "DataLog.h"
#include "sfw/util/Sync/ScopedRecursiveRWLock.h"

#include <Poco/Delegate.h>
#include <Poco/Exception.h>

#include <functional>
#include <optional>

namespace Wexa {
namespace Data {
namespace Base {

using Util::ScopedRecursiveReadLock;
using Util::ScopedRecursiveWriteLock;

Object::Object(const Type& type, const RecursiveRWLockPtr& lock) : m_propertyLock(lock), m_type(type)
{
    if (m_propertyLock.isNull()) {
        throw Poco::NullPointerException("Every Object requires a RWLock!");
    }
}

Object::Object(const Object& other, const RecursiveRWLockPtr& lock) : m_propertyLock(lock), m_type(other.m_type)
{
    if (m_propertyLock.isNull()) {
        throw Poco::NullPointerException("Every Object requires a RWLock!");
    }
}

Object::~Object()
{
    try {
        unregisterAllProperties();
    } catch (...) {
        // A destructor never throws; a failing lock leaves the map as it is.
    }
}

RecursiveRWLockPtr Object::lockPtr() const
{
    RecursiveRWLockPtr lock = m_propertyLock;
    if (lock.isNull()) {
        throw Poco::NullPointerException();
    }
    return lock;
}

bool Object::hasProperty(const PropertyKey& key) const
{
    RecursiveRWLockPtr lock = lockPtr();
    ScopedRecursiveReadLock guard(lock);
    auto it = m_ownProperties.find(key);
    return it != m_ownProperties.end() && it->second != nullptr;
}

bool Object::knowsProperty(const PropertyKey& key) const
{
    RecursiveRWLockPtr lock = lockPtr();
    ScopedRecursiveReadLock guard(lock);
    return m_ownProperties.count(key) != 0;
}

PropertyBase* Object::getProperty(const PropertyKey& key) const
{
    RecursiveRWLockPtr lock = lockPtr();
    ScopedRecursiveReadLock guard(lock);
    auto it = m_ownProperties.find(key);
    if (it == m_ownProperties.end()) {
        SFW_DATA_LOG(Poco::Message::PRIO_WARNING,
                     m_type.identifier() + "::getProperty: property " + key + " is unknown");
        return nullptr;
    }
    if (it->second == nullptr) {
        SFW_DATA_LOG(Poco::Message::PRIO_TRACE,
                     m_type.identifier() + "::getProperty: property " + key + " is not available");
        return nullptr;
    }
    return it->second;
}

std::vector<std::string> Object::getPropertyKeys() const
{
    RecursiveRWLockPtr lock = lockPtr();
    ScopedRecursiveReadLock guard(lock);
    std::vector<std::string> keys;
    for (const auto& entry : m_ownProperties) {
        if (entry.second != nullptr) {
            keys.push_back(entry.first);
        }
    }
    return keys;
}

std::vector<PropertyBase*> Object::getProperties() const
{
    RecursiveRWLockPtr lock = lockPtr();
    ScopedRecursiveReadLock guard(lock);
    std::vector<PropertyBase*> properties;
    for (const auto& entry : m_ownProperties) {
        if (entry.second != nullptr) {
            properties.push_back(entry.second);
        }
    }
    return properties;
}

Poco::JSON::Object::Ptr Object::toJSON(int expand) const
{
    RecursiveRWLockPtr lock = lockPtr();
    ScopedRecursiveReadLock guard(lock);
    Poco::JSON::Object::Ptr json = new Poco::JSON::Object();
    for (const auto& entry : m_ownProperties) {
        if (entry.second != nullptr) {
            json->set(entry.first, entry.second->toJSON(expand));
        }
    }
    return json;
}

bool Object::registerProperty(const PropertyKey& key, PropertyBase* property)
{
    for (;;) {
        RecursiveRWLockPtr lock = lockPtr();
        // A property taken from another owner: that owner's handler takes its
        // own write lock while ours is held. Both are taken here first, the
        // one at the lower address first, so that two moves in opposite
        // directions on two threads cannot each hold one and wait for the
        // other.
        Object* const previous = property != nullptr ? property->getParent() : nullptr;
        RecursiveRWLockPtr other =
            previous != nullptr && previous != this ? previous->lockPtr() : RecursiveRWLockPtr();
        if (other.get() == lock.get()) {
            other = RecursiveRWLockPtr();
        }
        const bool otherFirst = !other.isNull() && std::less<const void*>()(other.get(), lock.get());
        std::optional<ScopedRecursiveWriteLock> first;
        if (otherFirst) {
            first.emplace(other);
        }
        ScopedRecursiveWriteLock guard(lock);
        std::optional<ScopedRecursiveWriteLock> second;
        if (!other.isNull() && !otherFirst) {
            second.emplace(other);
        }
        // The owner was looked at before the locks: a move on another thread
        // may have taken the property meanwhile, and then the lock held is
        // not its owner's. Again, with the owner it has now: each round
        // follows a move that another thread completed, so the loop ends once
        // no move completes between the look and the locks.
        if (property != nullptr && property->getParent() != previous) {
            continue;
        }
        auto it = m_ownProperties.find(key);
        if (it == m_ownProperties.end()) {
            m_ownProperties.emplace(key, property);
        } else if (it->second != nullptr) {
            return false;
        } else {
            it->second = property;
        }
        onRegisterProperty(key, property);
        if (property != nullptr) {
            property->setParent(this);
            registerPropertyEvents(property);
        }
        return true;
    }
}

void Object::unregisterAllProperties()
{
    RecursiveRWLockPtr lock = lockPtr();
    ScopedRecursiveWriteLock guard(lock);
    // Detached one by one: the owner-change event of each reaches this object
    // while it still listens, and its handler may touch the map.
    while (!m_ownProperties.empty()) {
        auto it = m_ownProperties.begin();
        const PropertyKey key = it->first;
        PropertyBase* property = it->second;
        m_ownProperties.erase(it);
        if (property == nullptr) {
            continue;
        }
        onUnregisterProperty(key, property);
        property->setParent(nullptr);
        unregisterPropertyEvents(property);
    }
}

void Object::swapPropertyLock(const RecursiveRWLockPtr& next)
{
    RecursiveRWLockPtr previous = lockPtr();
    previous->writeLock();
    m_propertyLock = next;
    previous->writeUnlock();
}

void Object::adoptPropertyLock(const Object& other)
{
    if (&other == this) {
        return;
    }
    swapPropertyLock(other.lockPtr());
}

void Object::resetPropertyLock()
{
    swapPropertyLock(new Util::RecursiveRWLock());
}

void Object::onPropertyUpdatePriv(const void*, PropertyEventPayload& payload)
{
    PropertyBase* source = payload.getSourceProperty();
    if (source == nullptr) {
        return;
    }
    SFW_DATA_LOG(Poco::Message::PRIO_TRACE, "Property " + source->getKey() + " has changed");
    onPropertyUpdate(payload);
    RecursiveRWLockPtr lock = lockPtr();
    ScopedRecursiveWriteLock guard(lock);
    if (source->getParent() != this) {
        auto it = m_ownProperties.find(source->getKey());
        if (it != m_ownProperties.end() && it->second == source) {
            it->second = nullptr;
        }
        unregisterPropertyEvents(source);
    }
}

void Object::onPropertyDestroyedPriv(const void*, PropertyEventPayload& payload)
{
    PropertyBase* source = payload.getSourceProperty();
    if (source == nullptr) {
        return;
    }
    SFW_DATA_LOG(Poco::Message::PRIO_TRACE, "Property " + source->getKey() + " was destroyed");
    onPropertyDestroyed(payload);
    RecursiveRWLockPtr lock = lockPtr();
    ScopedRecursiveWriteLock guard(lock);
    auto it = m_ownProperties.find(source->getKey());
    if (it != m_ownProperties.end() && it->second == source) {
        it->second = nullptr;
    }
    unregisterPropertyEvents(source);
}

void Object::registerPropertyEvents(PropertyBase* property)
{
    property->Updated += Poco::delegate(this, &Object::onPropertyUpdatePriv);
    property->Destroyed += Poco::delegate(this, &Object::onPropertyDestroyedPriv);
}

void Object::unregisterPropertyEvents(PropertyBase* property)
{
    property->Updated -= Poco::delegate(this, &Object::onPropertyUpdatePriv);
    property->Destroyed -= Poco::delegate(this, &Object::onPropertyDestroyedPriv);
}

}  // namespace Base
}  // namespace Data
}  // namespace Wexa
