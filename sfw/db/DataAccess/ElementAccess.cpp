/*
 * Presents a database XObject as an element whose attributes are converted on demand. The
 * constructors check their parts, call initialize and let finishConstruction store id and uri;
 * after that, records move from m_base into m_attributes, singly through getAttribute or all
 * together through getAttributes and toJSON. The const methods thus fill m_attributes as they go,
 * and a name already there is not converted again. The toJSON methods also complete short
 * references through the cache, which must therefore outlive the element.
 */
#include "sfw/db/DataAccess/ElementAccess.h"

#include "DbLog.h"

#include "sfw/db/JSONDataCache/DBData/WexaDataConverter.h"
#include "sfw/db/JSONDataCache/JSONDataCache.h"
#include "sfw/rest/Data/GenericObject.h"

#include <Poco/Bugcheck.h>
#include <Poco/Exception.h>

namespace Wexa {
namespace Service {
namespace DataAccess {

namespace {

// The references of a view that hold no more than "id", "name" and "uri".
constexpr size_t kIdentityOnly = 3;
// How deep a completed reference is selected.
constexpr Poco::Int32 kCompletionDepth = 2;

// Runs in the member initialisers, before requireParts has looked at base, so it has to cope with
// null. The -1 is short-lived then, as the constructor body throws.
Data::XObjectId objectIdOf(const DBData::XObject::Ptr& base)
{
    return base ? base->getDBID() : -1;
}

// Has to be the first call in each constructor body: the steps after it dereference base, and
// checkAndResolveObjRef later uses the cache unchecked.
void requireParts(const DBData::XObject::Ptr& base, const JSONDataCache::JSONDataCache* cache)
{
    if (!base) {
        throw Poco::NullPointerException("Invalid XObject pointer");
    }
    if (cache == nullptr) {
        throw Poco::NullPointerException("Invalid JSONDataCache pointer");
    }
}

Poco::URI storedUri(const DBData::XObject::Ptr& base)
{
    const DBData::AttributeValuePtr uri = base->getValue("uri");
    if (!uri) {
        throw Poco::NullPointerException("Missing 'uri' attribute in XObject pointer");
    }
    // extract does not convert, so a uri held as anything but std::string throws.
    return Poco::URI(uri->getValue().extract<std::string>());
}

}  // namespace

ElementAccess::ElementAccess(const DBData::XObject::Ptr& base, const std::string& serviceName,
                             const std::string& resourceName, JSONDataCache::JSONDataCache* cache)
    : Data::ElementBase(objectIdOf(base)), m_base(base), m_cache(cache), m_attributes(objectIdOf(base))
{
    requireParts(base, cache);
    initialize(serviceName, resourceName);
    // Service "media" and resource "songs" give "/media/songs/" followed by the UUID, whatever
    // "uri" the record holds.
    finishConstruction(Poco::URI("/" + serviceName + "/" + resourceName + "/" + base->getId().toString()));
}

ElementAccess::ElementAccess(const DBData::XObject::Ptr& base, const Poco::URI& uri,
                             JSONDataCache::JSONDataCache* cache)
    : Data::ElementBase(objectIdOf(base)), m_base(base), m_cache(cache), m_attributes(objectIdOf(base))
{
    requireParts(base, cache);
    initialize(uri, nullptr);
    finishConstruction(uri);
}

ElementAccess::ElementAccess(const DBData::XObject::Ptr& base, JSONDataCache::JSONDataCache* cache)
    : Data::ElementBase(objectIdOf(base)), m_base(base), m_cache(cache), m_attributes(objectIdOf(base))
{
    requireParts(base, cache);
    const Poco::URI uri = storedUri(base);
    initialize(uri, nullptr);
    finishConstruction(uri);
}

ElementAccess::~ElementAccess() = default;

// With both keys set up front, later conversion skips the records of the same name. The URI given
// here therefore wins over a stored one, and getId and getUri find the exact value types they ask
// for.
void ElementAccess::finishConstruction(const Poco::URI& uri)
{
    m_attributes.setValue(Data::XObjectBase::KEY_ID, Data::AttributeValueStringable<Poco::UUID>(m_base->getId().get()));
    m_attributes.setValue(Data::XObjectBase::KEY_URI, Data::AttributeValueStringable<Poco::URI>(uri));
}

// Callers pass only records that have a value, so a failure here is a programming error and
// throws. The new attribute arrives as a raw pointer and is owned by the Ptr from the setAttribute
// call on.
void ElementAccess::convertRecord(const DBData::AttributeValue& record) const
{
    Data::AttributeBase* converted = DBData::WexaDataConverter::createAttribute(id(), record);
    if (converted == nullptr) {
        throw Poco::BugcheckException("attribute " + record.getName() + " did not convert", __FILE__, __LINE__);
    }
    if (!m_attributes.setAttribute(Data::AttributeBase::Ptr(converted))) {
        throw Poco::BugcheckException("attribute " + record.getName() + " was refused", __FILE__, __LINE__);
    }
}

void ElementAccess::initialiseAttributes() const
{
    if (!m_base) {
        throw Poco::NullPointerException();
    }
    // A shortcut for when all is converted. Records without a value are never added, so the counts
    // may stay apart; the loop then runs again and merely skips what is there.
    if (m_base->getAttributeValues().size() == m_attributes.size()) {
        return;
    }
    for (const auto& record : m_base->getAttributeValues()) {
        if (!record) {
            throw Poco::BugcheckException("null attribute value", __FILE__, __LINE__);
        }
        // The contains test does more than save work: converting again would overwrite references
        // that an earlier toJSON has completed.
        if (!record->hasValue() || m_attributes.contains(record->getName())) {
            continue;
        }
        convertRecord(*record);
    }
}

void ElementAccess::initialiseAttribute(const std::string& name) const
{
    if (m_attributes.contains(name)) {
        return;
    }
    if (!m_base) {
        throw Poco::NullPointerException();
    }
    for (const auto& record : m_base->getAttributeValues()) {
        if (record && record->getName() == name) {
            if (record->hasValue()) {
                convertRecord(*record);
            }
            // The search ends at the first record of that name even if it has no value; the
            // attribute then simply stays absent.
            return;
        }
    }
}

Data::AttributeMap ElementAccess::getAttributes() const
{
    initialiseAttributes();
    return m_attributes.getAttributes();
}

Data::AttributeBase::Ptr ElementAccess::getAttribute(const std::string& name) const
{
    initialiseAttribute(name);
    return m_attributes.getAttribute(name);
}

// May convert the attribute as a side effect; a record without a value counts as not having one.
bool ElementAccess::hasValue(const std::string& name) const
{
    return m_attributes.contains(name) || !getAttribute(name).isNull();
}

size_t ElementAccess::size() const
{
    return m_attributes.size();
}

// The pointer belongs to the attribute held in m_attributes, so callers must neither delete it nor
// keep it beyond the element.
Data::AttributeValueBase* ElementAccess::getValue(const std::string& name) const
{
    const Data::AttributeBase::Ptr attribute = getAttribute(name);
    return attribute ? attribute->getValueBase() : nullptr;
}

// Gives an empty string when the name is missing, has no value, or has one that cannot be turned
// into text.
std::string ElementAccess::getName() const
{
    const Data::AttributeBase::Ptr attribute = getAttribute(Data::XObjectBase::KEY_NAME);
    if (!attribute || attribute->getValueBase() == nullptr) {
        return {};
    }
    const auto* text = dynamic_cast<const Data::AttributeValueStringableBase*>(attribute->getValueBase());
    return text != nullptr ? text->toString() : std::string();
}

Poco::UUID ElementAccess::getId() const
{
    return m_attributes.getValue<Data::AttributeValueStringable<Poco::UUID>>(Data::XObjectBase::KEY_ID).get();
}

Poco::URI ElementAccess::getUri() const
{
    return m_attributes.getValue<Data::AttributeValueStringable<Poco::URI>>(Data::XObjectBase::KEY_URI).get();
}

// The order matters: m_attributes can only write out what has been converted and completed before.
// References are completed at any expandLevel, which is used in the last call alone.
Poco::JSON::Object::Ptr ElementAccess::toJSON(int expandLevel) const
{
    initialiseAttributes();
    for (const auto& entry : m_attributes) {
        if (entry.second && entry.second->getValueBase() != nullptr) {
            checkAndResolveObjRef(*entry.second->getValueBase());
        }
    }
    return m_attributes.toJSON(expandLevel);
}

Poco::JSON::Object::Ptr ElementAccess::toJSON(const std::vector<std::string>& attrExpansion) const
{
    initialiseAttributes();
    // Only references under the listed names cost a select; names the element does not have are
    // passed over.
    for (const std::string& name : attrExpansion) {
        if (Data::AttributeValueBase* value = m_attributes.getValue(name)) {
            checkAndResolveObjRef(*value);
        }
    }
    return m_attributes.toJSON(attrExpansion);
}

void ElementAccess::checkAndResolveObjRef(Data::AttributeValueBase& attr) const
{
    if (attr.isArray()) {
        auto* array = dynamic_cast<Data::AttributeValueArrayBase*>(&attr);
        if (array == nullptr) {
            throw Poco::BugcheckException("array value of an unknown class", __FILE__, __LINE__);
        }
        // Recursion handles arrays of references, and arrays within arrays, with null entries
        // skipped.
        for (Data::AttributeValueBase* element : array->getValueArray()) {
            if (element != nullptr) {
                checkAndResolveObjRef(*element);
            }
        }
        return;
    }
    if (!attr.isXObjReference()) {
        return;
    }
    auto* reference = dynamic_cast<Data::AttributeValueObject<Data::XObjectGeneric>*>(&attr);
    if (reference == nullptr) {
        throw Poco::BugcheckException("reference value of an unknown class", __FILE__, __LINE__);
    }
    // More than three attributes means the reference already carries real content. One with three
    // is selected, one with four is left alone, which also spares a completed reference a second
    // select on the next toJSON.
    if (reference->get().size() > kIdentityOnly) {
        return;
    }
    DBData::XObject selected{DBData::Element::Ptr()};
    // A failed select is logged and the short reference kept, so one dangling reference does not
    // cost the caller the whole JSON object.
    if (!m_cache->selectXObjectByID(reference->get().id(), selected, kCompletionDepth, false)) {
        sfw_db::logRaw(
            Poco::Message::PRIO_ERROR, __FILE__, __LINE__,
            "Error: Failed to resolve XObject references. JSONDataCache::selectXObjectByID was unsuccessful.");
        return;
    }
    // Replaces the value inside m_attributes, so the completed reference stays for later calls
    // although this method is const.
    reference->set(DBData::WexaDataConverter::createXObjectGeneric(selected));
}

}  // namespace DataAccess
}  // namespace Service
}  // namespace Wexa
