/*
 * Ties an element to its resource, keeps its optional properties and turns property events into
 * DataChanged notices. An event handler decides whether something changed, and raiseDataChanged
 * posts the notice to the process-wide queue, whose worker calls the listeners later. If the queue
 * is full, the changed keys are kept under m_owedMutex and told together by payOwedChanges. Queued
 * work holds a bare pointer to the element, so it runs through m_gate, which releaseElement closes
 * before the element goes.
 */
#include "sfw/data/Data/Element.h"

#include "sfw/data/Data/AbstractResource.h"

#include "DataLog.h"
#include "sfw/util/Sync/ScopedRecursiveRWLock.h"

#include <Poco/Bugcheck.h>
#include <Poco/Exception.h>

namespace Wexa {
namespace Data {

using namespace Base;

// An empty key gives a payload with the element's id and no keys, for callers that fill in the
// keys afterwards.
IElementDataChangedSource::DataChangedEventPayload::DataChangedEventPayload(const XObject& element,
                                                                             const PropertyKey& key)
    : sourceElementId(element.getIdentification())
{
    if (!key.empty()) {
        sourcePropertyKeys.insert(key);
    }
}

// The parent stores this pointer, so the property must stay at its address while registered. A
// refused registration leaves no entry for it behind, so throwing here leaves no dangling pointer
// in the map.
OptionalPropertyBase::OptionalPropertyBase(const PropertyKey& k, const std::type_info& type, Element& parent)
    : key(k), valueType(type), m_parent(parent), m_isInitialValue(true)
{
    if (!m_parent.registerOptionalProperty(this)) {
        SFW_DATA_LOG(Poco::Message::PRIO_WARNING, "Self-registration of optional property " + key + " for element " +
                                                      m_parent.getType().identifier() + " has failed");
        throw Poco::BugcheckException("Registration of optional property has failed");
    }
}

namespace {

// Evaluated for the base class, before any member exists: a null resource throws here, ahead of
// the first use of m_resource.
Object::Type elementType(const std::string& typeName, const AbstractResource* resource)
{
    if (resource == nullptr) {
        throw Poco::NullPointerException("Element without resource");
    }
    return Object::Type(typeName, resource->getType());
}

}  // namespace

Element::Element(const std::string& typeName, AbstractResource* resource, const PropertyValueString& name,
                 const PropertyValueUuid& id)
    : XObject(elementType(typeName, resource), name, id), m_resource(resource), m_gate(new DataChangedGate())
{
    if (!adjustElementUri()) {
        SFW_DATA_LOG(Poco::Message::PRIO_ERROR, "Failed to initalise Element!");
        throw Poco::DataException("Failed to initalise Element!");
    }
}

// Builds no URI yet: the id may still change, and initElementFromJSON calls adjustElementUri once
// the values are in.
Element::Element(const std::string& typeName, AbstractResource* resource)
    : XObject(elementType(typeName, resource)), m_resource(resource), m_gate(new DataChangedGate())
{
}

// The copy gets a gate of its own; with a shared one, releasing either element would silence the
// other. Owed keys and the map of optional properties are not copied either, as the map's pointers
// belong to the other element.
Element::Element(const Element& other) : XObject(other), m_resource(other.m_resource), m_gate(new DataChangedGate())
{
}

Element::~Element()
{
    releaseElement();
}

void Element::releaseElement() noexcept
{
    // Just the first call does the work, so an explicit release followed by the destructor is
    // fine. From here on raiseDataChanged returns at once, also for events raised by the steps
    // below. Do not call this while holding a lock that a DataChanged listener needs, as closing
    // the gate waits for that listener.
    if (m_released.exchange(true)) {
        return;
    }
    // Waits for a delivery of this element's that runs on the queue now.
    m_gate->close();
    raiseDestroyed();
    try {
        unregisterAllProperties();
    } catch (...) {
    }
}

// Joins the resource's URI and the id, as in "/media/albums" + "/" + id, so it has to run again
// whenever the id is replaced.
bool Element::adjustElementUri()
{
    const std::string uri = m_resource->getUri().getPropertyValue().toString() + "/" + getId().getPropertyValue().toString();
    return XObject::setOwnPropertyValueFromString(uri, const_cast<PropertyUri&>(getUri()));
}

bool Element::checkWriteAccess(const PropertyKey& key) const
{
    return isChangedByOwner(key) || isPostAllowed(key);
}

bool Element::registerOptionalProperty(OptionalPropertyBase* optional)
{
    RecursiveRWLockPtr lock = lockPtr();
    Util::ScopedRecursiveWriteLock guard(lock);
    // A duplicate key leaves the first registration in place and returns false.
    if (!m_optionalProperties.emplace(optional->key, optional).second) {
        return false;
    }
    // The null pointer makes the key known while it has no value yet. If this second registration
    // fails, the map entry is taken back so that the two agree.
    if (!registerProperty(optional->key, nullptr)) {
        m_optionalProperties.erase(optional->key);
        return false;
    }
    return true;
}

// Returns null for a key that is not an optional property. It takes no lock; the callers here hold
// the element's lock.
OptionalPropertyBase* Element::optionalProperty(const PropertyKey& key) const
{
    auto it = m_optionalProperties.find(key);
    return it == m_optionalProperties.end() ? nullptr : it->second;
}

void Element::raiseDataChanged(const DataChangedEventPayload& payload)
{
    if (m_released) {
        return;
    }
    DataChangedQueue* queue = DataChangedQueue::instance();
    if (queue == nullptr || payload.getSourcePropertyKeys().empty()) {
        return;
    }
    // The queued lambdas use this pointer later, on the worker's thread; the gate keeps them from
    // running once the element is released.
    Element* self = this;
    DataChangedQueue::Posted posted = DataChangedQueue::Posted::QUEUED;
    {
        // Decided and queued under one lock: of two changes of this element
        // on two threads, the later is never queued ahead of the earlier.
        Poco::FastMutex::ScopedLock lock(m_owedMutex);
        // Say a change of "a" finds the queue full: "a" is owed and a payment queued. A change of
        // "b" before the payment runs skips the post and joins the keys, so listeners get one
        // notice with "a" and "b".
        if (!m_owedQueued) {
            posted = queue->post(m_gate, [self, copy = payload]() mutable { self->DataChanged.notify(self, copy); });
        }
        // While a payment is asked, every change goes with it: it stands
        // ahead of whatever this element would post now.
        if (m_owedQueued || posted == DataChangedQueue::Posted::FULL) {
            m_owedKeys.insert(payload.getSourcePropertyKeys().begin(), payload.getSourcePropertyKeys().end());
            if (!m_owedQueued) {
                m_owedQueued = true;
                // Lock order is this element's mutex, then the queue's. The worker has let go of
                // the queue's mutex when it calls payOwedChanges, so the two are not taken the
                // other way round.
                queue->owe(m_gate, [self] { self->payOwedChanges(); });
            }
        }
    }
    // A change that joins an existing debt leaves posted at QUEUED, so just the one that met the
    // full queue is logged.
    if (posted != DataChangedQueue::Posted::QUEUED) {
        DataChangedQueue::warnRefused(posted, getType().identifier() + " " + payload.getSourceElementId().toString());
    }
}

void Element::payOwedChanges()
{
    DataChangedEventPayload owed(*this, PropertyKey());
    {
        // Flag and keys change together: a later change either is in this payment or posts for
        // itself. The lock ends before notify, so a listener may change this element without
        // blocking on it.
        Poco::FastMutex::ScopedLock lock(m_owedMutex);
        m_owedQueued = false;
        owed.setSourcePropertyKeys(m_owedKeys);
        m_owedKeys.clear();
    }
    if (!owed.getSourcePropertyKeys().empty()) {
        DataChanged.notify(this, owed);
    }
}

void Element::onPropertyUpdate(const PropertyEventPayload& payload)
{
    PropertyBase* source = payload.getSourceProperty();
    if (source == nullptr) {
        SFW_DATA_LOG(Poco::Message::PRIO_ERROR,
                     getType().identifier() + "::onPropertyValueChanged: source property is nullptr");
        return;
    }
    RecursiveRWLockPtr lock = lockPtr();
    Util::ScopedRecursiveWriteLock guard(lock);
    const PropertyKey& key = source->getKey();
    // The first value of an optional property is announced also while an
    // update has DataChanged switched off, so that it gets indexed.
    bool firstValue = false;
    if (payload.getEvent() == PropertyEventPayload::PROPERTY_VALUE_CHANGED) {
        OptionalPropertyBase* optional = optionalProperty(key);
        if (optional != nullptr && !optional->isNull() && optional->isInitialValue()) {
            OptionalPropertySetEventPayload set(source);
            // Sent directly on the calling thread with the write lock held, unlike DataChanged,
            // which goes through the queue.
            OptionalPropertySet.notify(this, set);
            firstValue = true;
        }
    }
    if (m_quiet || !DataChanged.isEnabled()) {
        SFW_DATA_LOG(Poco::Message::PRIO_TRACE,
                     getType().identifier() + " - property '" + key + "': notification disabled");
        return;
    }
    // A value set from "x" to "x" is not reported, unless it is an optional property's first. A
    // change of owner counts when the property now belongs to another parent; other events leave
    // this false.
    bool changed = false;
    if (payload.getEvent() == PropertyEventPayload::PROPERTY_VALUE_CHANGED) {
        changed = firstValue || payload.getPreviousValue() != source->getPropertyValueBase().getGenericValue();
    } else if (payload.getEvent() == PropertyEventPayload::PROPERTY_OWNER_CHANGED) {
        changed = source->getParent() != this;
    }
    if (changed) {
        SFW_DATA_LOG(Poco::Message::PRIO_TRACE,
                     getType().identifier() + "::onPropertyValueChanged: property '" + key + "' has changed");
        raiseDataChanged(DataChangedEventPayload(*this, key));
    } else {
        SFW_DATA_LOG(Poco::Message::PRIO_TRACE,
                     getType().identifier() + "::onPropertyValueChanged: property '" + key + "' is unchanged");
    }
}

void Element::onPropertyDestroyed(const PropertyEventPayload& payload)
{
    PropertyBase* source = payload.getSourceProperty();
    if (source == nullptr) {
        SFW_DATA_LOG(Poco::Message::PRIO_ERROR,
                     getType().identifier() + "::onPropertyDestroyed: source property is nullptr");
        return;
    }
    RecursiveRWLockPtr lock = lockPtr();
    Util::ScopedRecursiveReadLock guard(lock);
    const PropertyKey& key = source->getKey();
    if (m_quiet || !DataChanged.isEnabled()) {
        SFW_DATA_LOG(Poco::Message::PRIO_TRACE,
                     getType().identifier() + " - property '" + key + "': notification disabled");
        return;
    }
    if (payload.getEvent() != PropertyEventPayload::PROPERTY_DESTROYED) {
        throw Poco::BugcheckException("unexpected property event");
    }
    SFW_DATA_LOG(Poco::Message::PRIO_TRACE, getType().identifier() + "::onPropertyDestroyed: property '" + key + "'");
    raiseDataChanged(DataChangedEventPayload(*this, key));
}

// A negative depth selects XObject's form; zero or more goes straight to Object's, past XObject's
// override.
Poco::JSON::Object::Ptr Element::toJSON(int expand) const
{
    if (expand < 0) {
        return XObject::toJSON(expand);
    }
    return Object::toJSON(expand);
}

Poco::JSON::Object::Ptr Element::toJSON(const std::vector<std::string>& expandKeys) const
{
    RecursiveRWLockPtr lock = lockPtr();
    Util::ScopedRecursiveReadLock guard(lock);
    const std::set<std::string> expand(expandKeys.begin(), expandKeys.end());
    Poco::JSON::Object::Ptr json = new Poco::JSON::Object();
    for (PropertyBase* property : getProperties()) {
        // Listed keys are rendered with depth 1, the rest with 0. A listed key that the element
        // lacks is ignored.
        json->set(property->getKey(), property->toJSON(expand.count(property->getKey()) != 0 ? 1 : 0));
    }
    return json;
}

}  // namespace Data
}  // namespace Wexa
