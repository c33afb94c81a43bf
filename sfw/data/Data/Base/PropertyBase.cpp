#include "sfw/data/Data/Base/PropertyBase.h"

#include "sfw/data/Data/Base/Object.h"

#include <Poco/Exception.h>

namespace Wexa {
namespace Data {
namespace Base {

PropertyBase::PropertyBase(const PropertyKey& key, Object* parent) : m_key(key), m_parent(parent)
{
    if (m_key.empty()) {
        throw Poco::AssertionViolationException("Properties must not have an empty key");
    }
    registerAtOwner();
}

PropertyBase::~PropertyBase()
{
    raiseDestroyed();
    m_parent = nullptr;
}

void PropertyBase::raiseDestroyed() noexcept
{
    if (m_destroyedRaised) {
        return;
    }
    m_destroyedRaised = true;
    try {
        PropertyEventPayload payload(this, PropertyEventPayload::PROPERTY_DESTROYED);
        Destroyed.notify(this, payload);
    } catch (...) {
        // A listener's failure must not escape a destructor.
    }
}

void PropertyBase::setParent(Object* parent)
{
    if (parent == m_parent) {
        return;
    }
    m_parent = parent;
    PropertyEventPayload payload(this, PropertyEventPayload::PROPERTY_OWNER_CHANGED);
    Updated.notify(this, payload);
}

bool PropertyBase::isModifiable() const
{
    Object* const parent = m_parent.load();
    return parent == nullptr || parent->checkWriteAccess(m_key);
}

RecursiveRWLockPtr PropertyBase::getLock() const
{
    Object* const parent = m_parent.load();
    if (parent == nullptr) {
        return RecursiveRWLockPtr();
    }
    return parent->getPropertyLock();
}

namespace {

Util::RecursiveRWLock* checkedLock(const Object* parent)
{
    Util::RecursiveRWLock* lock = const_cast<Util::RecursiveRWLock*>(parent->getPropertyLock().get());
    if (lock == nullptr) {
        throw Poco::NullPointerException();
    }
    return lock;
}

}  // namespace

void PropertyBase::readLock() const
{
    if (Object* const parent = m_parent.load(); parent != nullptr) {
        checkedLock(parent)->readLock();
    }
}

void PropertyBase::writeLock() const
{
    if (Object* const parent = m_parent.load(); parent != nullptr) {
        checkedLock(parent)->writeLock();
    }
}

void PropertyBase::readUnlock() const
{
    if (Object* const parent = m_parent.load(); parent != nullptr) {
        checkedLock(parent)->readUnlock();
    }
}

void PropertyBase::writeUnlock() const
{
    if (Object* const parent = m_parent.load(); parent != nullptr) {
        checkedLock(parent)->writeUnlock();
    }
}

void PropertyBase::registerAtOwner()
{
    if (Object* const parent = m_parent.load(); parent != nullptr) {
        parent->registerProperty(m_key, this);
    }
}

}  // namespace Base
}  // namespace Data
}  // namespace Wexa

namespace Wexa {
namespace Data {
namespace Base {

PropertyBase::OwnerLock::OwnerLock(const PropertyBase& property, bool write) : m_write(write)
{
    Object* const parent = property.m_parent.load();
    if (parent == nullptr) {
        return;
    }
    RecursiveRWLockPtr lock = parent->getPropertyLock();
    if (lock.isNull()) {
        throw Poco::NullPointerException();
    }
    if (write) {
        lock->writeLock();
    } else {
        lock->readLock();
    }
    m_lock = lock;
}

PropertyBase::OwnerLock::~OwnerLock()
{
    if (m_lock.isNull()) {
        return;
    }
    try {
        if (m_write) {
            m_lock->writeUnlock();
        } else {
            m_lock->readUnlock();
        }
    } catch (...) {
    }
}

}  // namespace Base
}  // namespace Data
}  // namespace Wexa
