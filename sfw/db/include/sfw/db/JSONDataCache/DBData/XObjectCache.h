#ifndef SFW_DB_DBDATA_XOBJECTCACHE_H
#define SFW_DB_DBDATA_XOBJECTCACHE_H

// The object store of one service database, by row id and by UUID. It keeps
// its own copy of every object it is given and hands out copies that share
// no array vector with it; `get` by pointer gives the stored object itself.
// Row ids run from 1 to 2^63 - 2, then wrap, skipping ids in use.

#include "sfw/db/JSONDataCache/DBData/OwnerThread.h"
#include "sfw/db/JSONDataCache/DBData/XObject.h"

#include <Poco/Dynamic/Var.h>
#include <Poco/UUID.h>

#include <map>
#include <string>

namespace Wexa {
namespace DBData {

class XObjectCache {
public:
    using idMap = std::map<DbId, XObject::Ptr>;
    using uuidMap = std::map<Poco::UUID, XObject::Ptr>;

    XObjectCache() = default;
    ~XObjectCache();
    XObjectCache(const XObjectCache&) = delete;
    XObjectCache& operator=(const XObjectCache&) = delete;

    // The lowest free id from the counter on; the same id again until an
    // object takes it. Poco::PoolOverflowException "Maximum limit of
    // XObjectIDs reached" when none is free.
    DbId getNextId();
    // False for an object without row id, with the null UUID, or whose row
    // id or UUID is stored already.
    bool insertObject(const XObject& object);

    bool exists(DbId id) const;
    bool exists(const Poco::UUID& uuid) const;
    bool exists(const std::string& uuid) const;
    XObject::Ptr get(DbId id) const;
    XObject::Ptr get(const Poco::UUID& uuid) const;
    XObject::Ptr get(const std::string& uuid) const;
    // Copies the stored object into `out` (`copyFrom`); false, with `out`
    // untouched, when absent.
    bool get(DbId id, XObject& out, bool copyValues) const;
    bool get(const std::string& uuid, XObject& out, bool copyValues) const;

    // Sets the stored value as given (no check; an array is stored as a
    // vector of its own). The index is the caller's to update.
    bool updateValue(const DbId& objId, const DbId& attrValueId, const Poco::Dynamic::Var& value);
    bool removeValue(const DbId& objId, const DbId& attrValueId);

    void removeObject(DbId id);
    void removeObject(const Poco::UUID& uuid);
    void removeObject(const std::string& uuid);
    void clear();

    size_t size() const { return m_idMap.size(); }
    // Hands the store to another owning thread (OwnerThread.h).
    void releaseOwner() const { m_owner.release(); }

private:
    friend class XObjectCacheTestAccess;

    idMap m_idMap;
    uuidMap m_uuidMap;
    DbId m_nextId = 1;
    OwnerThread m_owner;
};

}  // namespace DBData
}  // namespace Wexa

#endif
