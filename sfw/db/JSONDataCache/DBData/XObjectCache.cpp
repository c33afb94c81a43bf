#include "sfw/db/JSONDataCache/DBData/XObjectCache.h"
#include "sfw/rest/Data/UuidText.h"

#include <Poco/Exception.h>

#include <limits>

namespace Wexa {
namespace DBData {

namespace {

constexpr DbId kRowIdCeiling = std::numeric_limits<DbId>::max();

bool parsedCacheUuid(const std::string& text, Poco::UUID& out)
{
    return Data::parseUuidText(text, out);
}

}  // namespace

XObjectCache::~XObjectCache()
{
    clear();
}

DbId XObjectCache::getNextId()
{
    SFW_DB_ASSERT_OWNER(m_owner);
    if (m_idMap.size() >= static_cast<size_t>(kRowIdCeiling) - 1) {
        throw Poco::PoolOverflowException("Maximum limit of XObjectIDs reached");
    }
    DbId id = m_nextId;
    while (m_idMap.count(id) != 0) {
        ++id;
        if (id >= kRowIdCeiling) {
            id = 1;
        }
        m_nextId = id;
    }
    return id;
}

bool XObjectCache::insertObject(const XObject& object)
{
    SFW_DB_ASSERT_OWNER(m_owner);
    const DbId id = object.getDBID();
    if (id == INVALID_DBID || object.getId().isEmpty()) {
        return false;
    }
    const Poco::UUID& uuid = object.getId().get();
    if (m_idMap.count(id) != 0 || m_uuidMap.count(uuid) != 0) {
        return false;
    }
    XObject::Ptr stored = new XObject(Element::Ptr());
    stored->copyFrom(object, true);
    m_idMap.emplace(id, stored);
    m_uuidMap.emplace(uuid, stored);
    return true;
}

bool XObjectCache::exists(DbId id) const
{
    SFW_DB_ASSERT_OWNER(m_owner);
    return m_idMap.count(id) != 0;
}

bool XObjectCache::exists(const Poco::UUID& uuid) const
{
    SFW_DB_ASSERT_OWNER(m_owner);
    return m_uuidMap.count(uuid) != 0;
}

bool XObjectCache::exists(const std::string& uuid) const
{
    Poco::UUID parsed;
    return parsedCacheUuid(uuid, parsed) && exists(parsed);
}

XObject::Ptr XObjectCache::get(DbId id) const
{
    SFW_DB_ASSERT_OWNER(m_owner);
    const auto found = m_idMap.find(id);
    return found == m_idMap.end() ? XObject::Ptr() : found->second;
}

XObject::Ptr XObjectCache::get(const Poco::UUID& uuid) const
{
    SFW_DB_ASSERT_OWNER(m_owner);
    const auto found = m_uuidMap.find(uuid);
    return found == m_uuidMap.end() ? XObject::Ptr() : found->second;
}

XObject::Ptr XObjectCache::get(const std::string& uuid) const
{
    Poco::UUID parsed;
    return parsedCacheUuid(uuid, parsed) ? get(parsed) : XObject::Ptr();
}

bool XObjectCache::get(DbId id, XObject& out, bool copyValues) const
{
    const XObject::Ptr stored = get(id);
    if (stored.isNull()) {
        return false;
    }
    out.copyFrom(*stored, copyValues);
    return true;
}

bool XObjectCache::get(const std::string& uuid, XObject& out, bool copyValues) const
{
    const XObject::Ptr stored = get(uuid);
    if (stored.isNull()) {
        return false;
    }
    out.copyFrom(*stored, copyValues);
    return true;
}

bool XObjectCache::updateValue(const DbId& objId, const DbId& attrValueId, const Poco::Dynamic::Var& value)
{
    XObject::Ptr stored = get(objId);
    if (stored.isNull()) {
        return false;
    }
    for (AttributeValuePtr& attrValue : stored->getAttributeValues()) {
        if (!attrValue.isNull() && attrValue->getDBID() == attrValueId) {
            // The cache keeps a vector of its own, whoever else holds the
            // given one.
            attrValue->setValue(AttributeValue::unshared(value), false);
            return true;
        }
    }
    return false;
}

bool XObjectCache::removeValue(const DbId& objId, const DbId& attrValueId)
{
    return updateValue(objId, attrValueId, Poco::Dynamic::Var());
}

void XObjectCache::removeObject(DbId id)
{
    SFW_DB_ASSERT_OWNER(m_owner);
    const auto found = m_idMap.find(id);
    if (found == m_idMap.end()) {
        return;
    }
    m_uuidMap.erase(found->second->getId().get());
    m_idMap.erase(found);
}

void XObjectCache::removeObject(const Poco::UUID& uuid)
{
    SFW_DB_ASSERT_OWNER(m_owner);
    const auto found = m_uuidMap.find(uuid);
    if (found == m_uuidMap.end()) {
        return;
    }
    m_idMap.erase(found->second->getDBID());
    m_uuidMap.erase(found);
}

void XObjectCache::removeObject(const std::string& uuid)
{
    Poco::UUID parsed;
    if (parsedCacheUuid(uuid, parsed)) {
        removeObject(parsed);
    }
}

void XObjectCache::clear()
{
    m_idMap.clear();
    m_uuidMap.clear();
}

}  // namespace DBData
}  // namespace Wexa
