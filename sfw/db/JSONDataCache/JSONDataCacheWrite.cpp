// Writing the store: inserting and deleting objects, and updating one
// attribute value by its row id. Every update is checked whole before the
// index or the store changes, so a refused update changes nothing; array
// values are written as new vectors, never changed in place.

#include "sfw/db/JSONDataCache/JSONDataCache.h"

#include "DbLog.h"

#include "sfw/db/JSONDataCache/DBData/Attribute.h"
#include "sfw/db/JSONDataCache/DBData/AttributeValue.h"
#include "sfw/rest/Command/UrlPath.h"
#include "sfw/rest/Data/UuidText.h"

#include <Poco/Bugcheck.h>
#include <Poco/Exception.h>
#include <Poco/URI.h>
#include <Poco/UUID.h>

namespace Wexa {
namespace JSONDataCache {

namespace {

constexpr int kUuidAttempts = 10;

std::string attributeTypeNumber(const DBData::AttributeValue& value)
{
    return std::to_string(static_cast<unsigned>(value.getType()));
}

// Gives a new object its starting values. The "id" and "uri" texts have to be right here, since
// storeValue refuses later changes to them; for service "media" and resource "albums" the uri is
// "/media/albums/" followed by the UUID. Attributes not named here start without a value.
Poco::Dynamic::Var defaultAttributeValue(const std::string& name, const std::string& serviceName,
                                const std::string& resourceName, const std::string& uuid)
{
    if (name == "id") {
        return uuid;
    }
    if (name == "name") {
        return std::string();
    }
    if (name == "uri") {
        return "/" + serviceName + "/" + resourceName + "/" + uuid;
    }
    return {};
}

// A value of a reference attribute that makes no reference is refused like
// any other invalid value, not thrown at the caller: an unchecked reference
// attribute lets any value through its validating set.
bool referencedUuid(const DBData::AttributeValue& record, const Poco::Dynamic::Var& value, Poco::Dynamic::Var& uuid);

}  // namespace

// The referenced object's UUID, in canonical form, of any value that makes
// an object reference. Poco::InvalidAccessException for an empty value,
// Poco::BadCastException for one that is no reference, Poco::SyntaxException
// when the reference's element is no UUID.
std::string extractUuid(const Poco::Dynamic::Var& value)
{
    // The conversion changes its argument in place, so it works on a copy and the caller's value
    // stays as it was.
    Poco::Dynamic::Var reference = value;
    DBData::Attribute::convertToObjectRef(reference);
    const Poco::URI uri = reference.extract<Poco::URI>();
    const Command::UrlPath path(uri);
    Poco::UUID uuid;
    if (!Data::parseUuidText(path.getElement(), uuid)) {
        throw Poco::SyntaxException("Invalid UUID string: " + path.getElement());
    }
    // Written from the parsed UUID rather than the given text, so that upper-case and lower-case
    // spellings of one UUID are stored and indexed as the same text.
    return uuid.toString();
}

namespace {

// Turns the Poco exceptions of extractUuid into a logged false; other exceptions pass through. The
// uuid argument is set only when the result is true.
bool referencedUuid(const DBData::AttributeValue& record, const Poco::Dynamic::Var& value, Poco::Dynamic::Var& uuid)
{
    try {
        uuid = extractUuid(value);
        return true;
    } catch (const Poco::Exception& e) {
        SFW_DB_DEBUG("attribute value " + std::to_string(record.getDBID()) + " has invalid value. (" + e.displayText() +
                     ")");
        return false;
    }
}

}  // namespace

bool JSONDataCache::insertXObject(const std::string& serviceName, const std::string& resourceName,
                                  std::string& newUUID)
{
    DBData::DbId ignored = DBData::INVALID_DBID;
    return insertXObject(serviceName, resourceName, newUUID, ignored);
}

// newUUID works in both directions: a text that parses to a non-null UUID is requested for the new
// object, and any other text leads to a generated one. Both output arguments are written only on
// success.
bool JSONDataCache::insertXObject(const std::string& serviceName, const std::string& resourceName,
                                  std::string& newUUID, DBData::DbId& newDBID)
{
    DBData::XObject object{DBData::Element::Ptr()};
    Poco::UUID given;
    if (Data::parseUuidText(newUUID, given) && given != Poco::UUID::null()) {
        object.setId(DBData::UUID(given));
    }
    if (!insertXObject(serviceName, resourceName, object)) {
        return false;
    }
    // The insertion swaps the finished object into this one, so the UUID and row id read here are
    // those actually stored.
    newUUID = object.getId().toString();
    newDBID = object.getDBID();
    return true;
}

// Takes only the UUID from xobj; its other contents are replaced by a newly built object with one
// record for each attribute of the element. The work goes from choosing the ids, through building
// the records and storing the object, to filling the indexes and registering the object with its
// element.
bool JSONDataCache::insertXObject(const std::string& serviceName, const std::string& resourceName,
                                  DBData::XObject& xobj)
{
    DBData::Element::Ptr element = selectElement(serviceName, resourceName);
    if (!element) {
        SFW_DB_ERROR("Tried to insert XObject for unknown element type");
        return false;
    }
    DBData::XObject created(element);
    created.setDBID(m_xobjCache.getNextId());
    if (xobj.getId().isEmpty()) {
        int attempt = 0;
        do {
            // The counter is compared before it is raised, so ten UUIDs are generated and tested,
            // and the eleventh pass throws.
            if (attempt++ == kUuidAttempts) {
                throw Poco::RuntimeException("UUID conflict - unable to insert new XObject instance");
            }
            created.generateId();
        } while (m_xobjCache.exists(created.getId().get()));
    } else if (m_xobjCache.exists(xobj.getId().get())) {
        SFW_DB_ERROR("Failed to insert XObject with pre-defined UUID " + xobj.getId().toString() +
                           " as it is already in use!");
        return false;
    } else {
        // The canonical lower-case text, whatever form the caller used.
        created.setId(DBData::UUID(xobj.getId().get()));
    }
    const std::string uuid = created.getId().toString();
    // Record ids start at 1 again for each object, so a record is identified only by its parent's
    // row id together with its own id. That is why storedRecord and the cache updates take both.
    DBData::DbId recordId = 1;
    for (const auto& entry : element->getAttributes()) {
        if (!entry.second) {
            throw Poco::BugcheckException("null attribute definition", __FILE__, __LINE__);
        }
        DBData::AttributeValuePtr record(new DBData::AttributeValue(created.getDBID(), entry.second, recordId++));
        record->setValue(defaultAttributeValue(entry.first, serviceName, resourceName, uuid), false);
        created.getAttributeValues().push_back(record);
    }
    // From here on xobj is the new object, even if the store then refuses it; the message below
    // relies on this for the row id.
    xobj.swap(created);
    if (!m_xobjCache.insertObject(xobj)) {
        SFW_DB_ERROR("Unable to insert new XObject (" + std::to_string(xobj.getDBID()) + ", " + uuid +
                           ") - UUID or DBID already known!");
        return false;
    }
    // Indexed only once stored, so a refused insertion leaves no entries.
    for (const auto& record : xobj.getAttributeValues()) {
        element->updateIndex(*record, record->getValue());
    }
    element->addXObject(xobj);
    return true;
}

// Removes the index entries first, while the stored records still show which values were indexed,
// then the object itself and its entry in the element. References held by other objects are not
// touched here: selectValues prunes them when it next fails to resolve them.
bool JSONDataCache::deleteXObject(const std::string& uuid)
{
    DBData::XObject::Ptr stored = m_xobjCache.get(uuid);
    if (!stored) {
        SFW_DB_DEBUG("Failed to delete XObject " + uuid + ". XObject not found");
        return false;
    }
    DBData::Element::Ptr element = stored->getElement();
    if (!element) {
        throw Poco::BugcheckException("stored XObject without element type", __FILE__, __LINE__);
    }
    const DBData::DbId id = stored->getDBID();
    SFW_DB_DEBUG("Deleting XObject - " + uuid + " (" + std::to_string(id) + ")");
    // A failed index removal is only logged, and the deletion goes on, so one bad record can't
    // keep the object in the store.
    for (const auto& record : stored->getAttributeValues()) {
        if (record && !element->removeFromIndex(*record)) {
            SFW_DB_WARN("Failed to remove attribute value from index (" + record->getName() + " - " +
                              std::to_string(id) + " / " + uuid + ")");
        }
    }
    m_xobjCache.removeObject(id);
    element->removeXObject(id);
    return true;
}

// Finds the stored counterpart of a caller's record by parent row id and record id. The element is
// set even when no record matches and null is returned. The pointer belongs to the stored object,
// so it must not be kept after that object is deleted.
DBData::AttributeValue* JSONDataCache::storedRecord(const DBData::AttributeValue& value,
                                                    DBData::Element::Ptr& element) const
{
    DBData::XObject::Ptr parent = m_xobjCache.get(value.getParent());
    if (!parent || !parent->getElement()) {
        throw Poco::BugcheckException("attribute value of an object that is not stored", __FILE__, __LINE__);
    }
    element = parent->getElement();
    for (auto& record : parent->getAttributeValues()) {
        if (record && record->getDBID() == value.getDBID()) {
            return record.get();
        }
    }
    return nullptr;
}

// The last step shared by the scalar and array updates. An empty stored value means removal,
// anything else replacement. The order matters: identity attributes, forbidden removals and
// unknown records are refused before the index is touched, and the store is written last.
bool JSONDataCache::storeValue(const DBData::AttributeValue& value, const Poco::Dynamic::Var& stored,
                               bool allowDelete, const std::string& details)
{
    const std::string parentUuid = m_xobjCache.get(value.getParent())
                                       ? m_xobjCache.get(value.getParent())->getId().toString()
                                       : std::string();
    // An object's "id" and "uri" are written once, at its insertion: a
    // changed one would make the row disagree with the UUID it is filed by.
    if (value.getName() == "id" || value.getName() == "uri") {
        SFW_DB_ERROR("Update of the identity attribute " + value.getName() + " (XObj: " + parentUuid +
                     ") is not allowed");
        return false;
    }
    if (stored.isEmpty() && !allowDelete) {
        SFW_DB_ERROR("Removal of attribute value (" + value.getName() + "," + attributeTypeNumber(value) +
                           ") - XObj: " + parentUuid + ") is not allowed");
        SFW_DB_WARN(details);
        return false;
    }
    DBData::Element::Ptr element;
    // Besides checking that the record exists, this call fills in the element whose index is
    // changed next.
    if (storedRecord(value, element) == nullptr) {
        SFW_DB_WARN(details);
        return false;
    }
    // The index first: when it refuses, the store has not changed either.
    const bool indexed = stored.isEmpty() ? element->removeFromIndex(value) : element->updateIndex(value, stored);
    if (!indexed) {
        SFW_DB_WARN(details);
        return false;
    }
    if (stored.isEmpty()) {
        m_xobjCache.removeValue(value.getParent(), value.getDBID());
    } else {
        m_xobjCache.updateValue(value.getParent(), value.getDBID(), stored);
    }
    return true;
}

// Checks and converts a single value, then leaves the writing to storeValue; array records go to
// the array version. Callers may pass a record of their own, since only its parent, record id,
// attribute and value count.
bool JSONDataCache::updateCacheAttributeValueById(DBData::AttributeValue& value, bool allowDelete)
{
    if (value.isArray()) {
        return updateCacheArrayAttributeValueById(value, allowDelete);
    }
    if (value.getDBID() == DBData::INVALID_DBID) {
        SFW_DB_ERROR("updateCacheAttributeValueById missing ID");
        return false;
    }
    // The check is given the record's own value, so a conversion shows in the caller's record,
    // even if the update is refused later.
    if (value.hasValue() && !value.convertAndCheckValue(value.getValue())) {
        SFW_DB_DEBUG("attribute value " + std::to_string(value.getDBID()) + " has invalid value.");
        return false;
    }
    DBData::Element::Ptr element;
    // Called for its check, not its result: it throws when the parent isn't stored, so the lookup
    // in the next line has an object to read.
    storedRecord(value, element);
    const std::string parentUuid = m_xobjCache.get(value.getParent())->getId().toString();
    const std::string details = "(" + value.getName() + "," + attributeTypeNumber(value) + " - XObj: " + parentUuid + ")";
    // Stays empty when the record has no value, which storeValue takes as a removal and refuses
    // unless allowDelete is set.
    Poco::Dynamic::Var stored;
    if (value.hasValue()) {
        // A reference is stored as its UUID text alone, never as the object or URI the caller
        // passed; selectValues turns it back into an object on reading.
        if (value.getType() != DBData::AttrType_Object) {
            stored = value.getValue();
        } else if (!referencedUuid(value, value.getValue(), stored)) {
            return false;
        }
    }
    if (!storeValue(value, stored, allowDelete, "Attribute update failed " + details)) {
        return false;
    }
    SFW_DB_DEBUG("Attribute update successful " + details);
    return true;
}

// Builds the complete new array before anything is written, so one invalid element refuses the
// whole update. Null elements are the exception: they are dropped and the rest is kept. Unlike the
// scalar update, it leaves the caller's record unchanged.
bool JSONDataCache::updateCacheArrayAttributeValueById(const DBData::AttributeValue& value, bool allowDelete)
{
    if (!value.isArray()) {
        throw Poco::BugcheckException(
            "JSONDataCache::updateCacheArrayAttributeValueById: tried to update non-array attribute", __FILE__,
            __LINE__);
    }
    if (value.getDBID() == DBData::INVALID_DBID) {
        SFW_DB_ERROR("updateCacheArrayAttributeValueById missing ID");
        return false;
    }
    DBData::Element::Ptr element;
    storedRecord(value, element);
    const std::string parentUuid = m_xobjCache.get(value.getParent())->getId().toString();

    // Stays null when the record has no value, which then has the same effect as an empty array.
    DBData::AttributeValue::ValueArrayPtr given;
    if (!value.getValue().isEmpty()) {
        try {
            given = value.getValue().extract<DBData::AttributeValue::ValueArrayPtr>();
        } catch (const Poco::Exception& e) {
            SFW_DB_ERROR("Failed to retrieve array: " + e.displayText());
            return false;
        }
    }
    const bool reference = value.getType() == DBData::AttrType_Object;
    // Two arrays grow side by side: one holds the converted elements, the other, for references
    // only, their UUID texts. Only one of them is stored, and being new, it isn't shared with the
    // caller's array.
    DBData::AttributeValue::ValueArrayPtr kept(new DBData::AttributeValue::ValueArray);
    DBData::AttributeValue::ValueArrayPtr uuids(new DBData::AttributeValue::ValueArray);
    if (given) {
        kept->reserve(given->size());
        for (const auto& item : *given) {
            if (item.isEmpty()) {
                SFW_DB_DEBUG("Array must not contain null values!");
                continue;
            }
            // Converted as a copy, because the array's elements belong to the caller.
            Poco::Dynamic::Var converted = item;
            if (!value.convertAndCheckValue(converted)) {
                SFW_DB_DEBUG("attribute value " + std::to_string(value.getDBID()) + " has invalid value.");
                return false;
            }
            Poco::Dynamic::Var uuid;
            if (reference && !referencedUuid(value, converted, uuid)) {
                return false;
            }
            if (reference) {
                uuids->push_back(uuid);
            }
            kept->push_back(converted);
        }
    }
    const std::string details = "(" + value.getName() + "," + attributeTypeNumber(value) + " (" +
                                std::to_string(kept->size()) + ") - XObj: " + parentUuid + ")";
    Poco::Dynamic::Var stored;
    // With nothing kept, the stored value remains empty and the update becomes a removal. An array
    // of two nulls is therefore refused when allowDelete is false, and removes the value when it
    // is true.
    if (!kept->empty()) {
        stored = reference ? uuids : kept;
    }
    if (!storeValue(value, stored, allowDelete, "Array attribute update failed " + details)) {
        return false;
    }
    SFW_DB_DEBUG("Array attribute update successful " + details);
    return true;
}

}  // namespace JSONDataCache
}  // namespace Wexa
