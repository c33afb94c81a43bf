#include "sfw/data/Data/XObject.h"

#include "DataLog.h"
#include "ReferenceWatch.h"
#include "sfw/util/Sync/ScopedRecursiveRWLock.h"

#include <Poco/Exception.h>

namespace Wexa {
namespace Data {

using namespace Base;

const PropertyKey XObject::KEY_ID = "id";
const PropertyKey XObject::KEY_NAME = "name";
const PropertyKey XObject::KEY_URI = "uri";

XObject::XObject(const Type& type)
    : Object(type, new Util::RecursiveRWLock()),
      m_uuid(KEY_ID, this, PropertyValueUuid()),
      m_name(KEY_NAME, this, PropertyValueString()),
      m_uri(KEY_URI, this, PropertyValueUri())
{
}

XObject::XObject(const Type& type, const PropertyValueString& name, const PropertyValueUuid& id)
    : Object(type, new Util::RecursiveRWLock()),
      m_uuid(KEY_ID, this, id),
      m_name(KEY_NAME, this, name),
      m_uri(KEY_URI, this, PropertyValueUri(Poco::URI(type.path() + id.toString())))
{
}

XObject::XObject(const Type& type, const Poco::JSON::Object::Ptr& json) : XObject(type)
{
    if (!initXObjectFromJSON(json).isSuccess()) {
        throw Poco::DataException("Failed to initialise XObject from JSON object!");
    }
}

XObject::XObject(const XObject& other)
    : Object(other, new Util::RecursiveRWLock()),
      m_uuid(other.m_uuid, this),
      m_name(other.m_name, this),
      m_uri(other.m_uri, this)
{
}

XObject::~XObject()
{
    raiseDestroyed();
    try {
        unregisterAllProperties();
    } catch (...) {
    }
}

void XObject::raiseDestroyed() noexcept
{
    if (m_destroyedRaised.exchange(true)) {
        return;
    }
    try {
        Destroyed.notify(this, *this);
    } catch (...) {
        // A listener's failure must not escape a destructor.
    }
    std::map<const ReferenceWatch*, Poco::SharedPtr<ReferenceWatch>> watches;
    {
        Poco::FastMutex::ScopedLock lock(m_watchMutex);
        watches.swap(m_watches);
    }
    for (auto& watch : watches) {
        watch.second->targetEnds(*this);
    }
}

void XObject::addReferenceWatch(const Poco::SharedPtr<ReferenceWatch>& watch)
{
    Poco::FastMutex::ScopedLock lock(m_watchMutex);
    m_watches.emplace(watch.get(), watch);
}

void XObject::removeReferenceWatch(const ReferenceWatch& watch)
{
    Poco::SharedPtr<ReferenceWatch> released;  // goes outside the mutex
    Poco::FastMutex::ScopedLock lock(m_watchMutex);
    const auto found = m_watches.find(&watch);
    if (found != m_watches.end()) {
        released = found->second;
        m_watches.erase(found);
    }
}

Poco::UUID XObject::getIdentification() const
{
    return m_uuid.getValue();
}

Poco::JSON::Object::Ptr XObject::toJSON(int) const
{
    RecursiveRWLockPtr lock = lockPtr();
    Util::ScopedRecursiveReadLock guard(lock);
    Poco::JSON::Object::Ptr json = new Poco::JSON::Object();
    json->set(KEY_ID, m_uuid.toJSON(0));
    json->set(KEY_NAME, m_name.toJSON(0));
    json->set(KEY_URI, m_uri.toJSON(0));
    return json;
}

bool XObject::operator==(const XObject& other) const
{
    return getIdentification() == other.getIdentification();
}

bool XObject::operator<(const XObject& other) const
{
    const std::string mine = m_name.getValue();
    const std::string theirs = other.m_name.getValue();
    if (mine == theirs) {
        return getIdentification() < other.getIdentification();
    }
    return mine.compare(theirs) < 0;
}

bool XObject::isChangedByOwner(const PropertyKey& key) const
{
    // A property asks before it takes the lock: only the changing thread,
    // which holds the write lock, may read the key.
    if (m_changer.load() != std::this_thread::get_id()) {
        return false;
    }
    return !m_toBeModified.empty() && key == m_toBeModified;
}

XObject::OwnChange::OwnChange(XObject& object, const PropertyKey& key) : m_object(object), m_lock(object.lockPtr())
{
    m_lock->writeLock();
    m_previous = m_object.m_toBeModified;
    m_previousChanger = m_object.m_changer.load();
    m_object.m_toBeModified = key;
    m_object.m_changer.store(std::this_thread::get_id());
}

XObject::OwnChange::~OwnChange()
{
    m_object.m_changer.store(m_previousChanger);
    m_object.m_toBeModified = m_previous;
    try {
        m_lock->writeUnlock();
    } catch (...) {
    }
}

bool XObject::setOwnPropertyValueFromString(const std::string& text, PropertyBase& property)
{
    OwnChange change(*this, property.getKey());
    return property.setValueFromString(text);
}

OperationResult XObject::initPropertyFromJSON(const Poco::JSON::Object::Ptr& json, PropertyBase& property)
{
    RecursiveRWLockPtr lock = lockPtr();
    Util::ScopedRecursiveWriteLock guard(lock);
    const PropertyKey& key = property.getKey();
    if (json.isNull() || !json->has(key) || json->isNull(key)) {
        SFW_DATA_LOG(Poco::Message::PRIO_ERROR, "Failed to init property " + key + " for " + getType().identifier() +
                                                    ": not found in JSON Object.");
        return OperationResult(OperationResult::UNKNOWN_PROPERTY, "");
    }
    const std::string text = json->get(key).convert<std::string>();
    if (!setOwnPropertyValueFromString(text, property)) {
        SFW_DATA_LOG(Poco::Message::PRIO_ERROR,
                     "Failed to init property " + key + " for " + getType().identifier() + ": invalid value");
        return OperationResult(OperationResult::INVALID_VALUE, "");
    }
    return OperationResult(OperationResult::OK, "");
}

OperationResult XObject::initXObjectFromJSON(const Poco::JSON::Object::Ptr& json)
{
    if (json.isNull()) {
        SFW_DATA_LOG(Poco::Message::PRIO_ERROR, "Tried to initialise XObject properties from NULL-Pointer");
        return OperationResult(OperationResult::PROCESSING_ERROR, "");
    }
    RecursiveRWLockPtr lock = lockPtr();
    Util::ScopedRecursiveWriteLock guard(lock);
    OperationResult result(OperationResult::OK, "");
    for (PropertyBase* property : {static_cast<PropertyBase*>(&m_uuid), static_cast<PropertyBase*>(&m_name),
                                   static_cast<PropertyBase*>(&m_uri)}) {
        result = initPropertyFromJSON(json, *property);
        if (!result.isSuccess()) {
            break;
        }
    }
    return result;
}

}  // namespace Data
}  // namespace Wexa
