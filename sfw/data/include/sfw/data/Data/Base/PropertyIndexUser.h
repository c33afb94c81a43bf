#ifndef SFW_DATA_DATA_BASE_PROPERTYINDEXUSER_H
#define SFW_DATA_DATA_BASE_PROPERTYINDEXUSER_H

// Owns one index per property key and runs queries over them. The mutex
// guards only the map of indexes: it is never held while an index takes an
// owner's lock (an element's lock may already be held by a caller that
// registers here), so the order is element, then this mutex, then an
// index's mutex.

#include "sfw/data/Data/Base/IndexQuery.h"
#include "sfw/data/Data/Base/PropertyIndexBase.h"

#include <Poco/Mutex.h>

#include <string>
#include <vector>

namespace Wexa {
namespace Data {
namespace Base {

class PropertyIndexUser {
public:
    PropertyIndexUser() = default;
    PropertyIndexUser(const PropertyIndexUser&) = delete;
    PropertyIndexUser& operator=(const PropertyIndexUser&) = delete;

    std::vector<std::string> getPropertyKeys() const;
    PropertyIndexQuery::result_type find(const PropertyIndexQuery& query) const;

protected:
    bool registerPropertyAtIndex(PropertyBase* property);
    bool unregisterPropertyAtIndex(PropertyBase* property);
    // The index of `key`, or null.
    PropertyIndexBasePtr indexFor(const PropertyKey& key) const;

private:
    // A stable copy of the map (shared indexes) for one query.
    PropertyIndexReferenceMap snapshot() const;

    PropertyIndexReferenceMap m_indexes;
    mutable Poco::Mutex m_mutexIndexes;
};

}  // namespace Base
}  // namespace Data
}  // namespace Wexa

#endif
