/*
 * Keeps, for one element of a resource, a two-way register of its objects (database id to UUID and
 * back) and a value index for each attribute definition. setAttributes builds the indexes;
 * updateIndex and removeFromIndex then pass a value on to the index of its name. Registering an
 * object and indexing its values are separate steps: addXObject and removeXObject touch the
 * register alone. The register methods assert the owner, which releaseOwner gives up.
 */
#include "sfw/db/JSONDataCache/DBData/Element.h"
#include "sfw/db/JSONDataCache/DBData/XObject.h"

#include "DbLog.h"

#include <Poco/Exception.h>

namespace Wexa {
namespace DBData {

Element::Element(Resource& parent) : parent(parent) {}

Element::~Element() = default;

void Element::setAttributes(const AttributeMap& map)
{
    // The copy is taken before the other overload empties the member, so passing this element's
    // own attribute map works too.
    AttributeMap copy(map);
    setAttributes(std::move(copy));
}

namespace {

IAttributeIndex::Ptr newIndexFor(const Attribute::Ptr& definition)
{
    if (definition->isArray()) {
        return new AttributeIndex<Index::ArrayValue>(definition);
    }
    return new AttributeIndex<Index::SimpleValue>(definition);
}

}  // namespace

void Element::setAttributes(AttributeMap&& map)
{
    // The old definitions and indexes are moved aside, so the members end up with entries of the
    // new map alone. An old index that is not taken over below is dropped with previousIndexes on
    // return.
    AttributeMap previous;
    previous.swap(attributes);
    attributes = std::move(map);
    AttributeIndexMap previousIndexes;
    previousIndexes.swap(attributeIndexMaps);
    for (const auto& entry : attributes) {
        if (entry.second.isNull()) {
            throw Poco::BugcheckException("null attribute definition for " + entry.first);
        }
        // The objects already indexed keep their entries where the values
        // keep their meaning: same name, type and array flag.
        const auto old = previous.find(entry.first);
        const auto oldIndex = previousIndexes.find(entry.first);
        if (old != previous.end() && !old->second.isNull() && *old->second == *entry.second &&
            oldIndex != previousIndexes.end() && !oldIndex->second.isNull()) {
            // The kept index still refers to the old definition, so it is bound to the new one.
            oldIndex->second->m_attribute = entry.second;
            attributeIndexMaps.emplace(entry.first, oldIndex->second);
            continue;
        }
        IAttributeIndex::Ptr index = newIndexFor(entry.second);
        // Another type, same array flag: the stored values are re-keyed
        // under the new type, so the objects stay findable.
        if (old != previous.end() && !old->second.isNull() && old->second->isArray() == entry.second->isArray() &&
            oldIndex != previousIndexes.end() && !oldIndex->second.isNull()) {
            // An attribute that turns from single value to array, or back, skips this step and
            // starts with an empty index.
            index->reindexFrom(*oldIndex->second);
        }
        attributeIndexMaps.emplace(entry.first, index);
    }
}

bool Element::hasXObject(const DbId& id) const
{
    SFW_DB_ASSERT_OWNER(m_owner);
    return xobjects.count(id) != 0;
}

DbId Element::getXObjectId(const Poco::UUID& uuid) const
{
    SFW_DB_ASSERT_OWNER(m_owner);
    const auto found = xobjectIds.find(uuid);
    // INVALID_DBID is unambiguous as "not found", because addXObject refuses to register an object
    // with that id.
    return found == xobjectIds.end() ? INVALID_DBID : found->second;
}

DbId Element::getXObjectId(const UUID& uuid) const
{
    return getXObjectId(uuid.get());
}

DbId Element::getXObjectId(const std::string& uuid) const
{
    return getXObjectId(UUID(uuid));
}

std::vector<DbId> Element::getAllXObjectIds() const
{
    SFW_DB_ASSERT_OWNER(m_owner);
    std::vector<DbId> ids;
    ids.reserve(xobjectIds.size());
    for (const auto& entry : xobjectIds) {
        ids.push_back(entry.second);
    }
    return ids;
}

bool Element::addXObject(const XObject& object)
{
    SFW_DB_ASSERT_OWNER(m_owner);
    const DbId id = object.getDBID();
    if (id == INVALID_DBID) {
        SFW_DB_WARN("Unable to add XObject with invalid dbid to element " + name);
        return false;
    }
    const Poco::UUID& uuid = object.getId().get();
    // Either key being taken refuses the object, which keeps the two maps mirror images. If id 7
    // were accepted under a second UUID, removeXObject(7) would erase one UUID and leave the other
    // pointing at nothing.
    if (xobjects.count(id) != 0 || xobjectIds.count(uuid) != 0) {
        SFW_DB_WARN("XObject with dbid " + std::to_string(id) + " and uuid " + uuid.toString() +
                    " is already registered for element " + name);
        return false;
    }
    xobjectIds.emplace(uuid, id);
    xobjects.emplace(id, uuid);
    return true;
}

void Element::removeXObject(const DbId& id)
{
    SFW_DB_ASSERT_OWNER(m_owner);
    const auto found = xobjects.find(id);
    if (found == xobjects.end()) {
        return;
    }
    // The UUID comes from the entry in `xobjects`, so that entry has to be erased last.
    xobjectIds.erase(found->second);
    xobjects.erase(found);
}

bool Element::updateIndex(const AttributeValue& attrValue, const Poco::Dynamic::Var& value)
{
    const auto found = attributeIndexMaps.find(attrValue.getName());
    // A name without an index gives false; otherwise the result is the index's own.
    if (found == attributeIndexMaps.end() || found->second.isNull()) {
        return false;
    }
    return found->second->update(attrValue, value);
}

bool Element::removeFromIndex(const AttributeValue& attrValue)
{
    const auto found = attributeIndexMaps.find(attrValue.getName());
    if (found == attributeIndexMaps.end() || found->second.isNull()) {
        return false;
    }
    return found->second->remove(attrValue);
}

void Element::releaseOwner() const
{
    m_owner.release();
    // The indexes have owners of their own, so they are released along with the element's.
    for (const auto& entry : attributeIndexMaps) {
        if (!entry.second.isNull()) {
            entry.second->releaseOwner();
        }
    }
}

}  // namespace DBData
}  // namespace Wexa
