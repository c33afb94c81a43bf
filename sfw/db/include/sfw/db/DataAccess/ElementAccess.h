#ifndef SFW_DB_DATAACCESS_ELEMENTACCESS_H
#define SFW_DB_DATAACCESS_ELEMENTACCESS_H

// One stored element object seen as a REST element, without copying the
// database: "id" and "uri" from construction on, every other stored value
// converted into a typed attribute only when it is first asked for. Before
// writing JSON the view completes object references that hold no more than
// the identifying attributes, by selecting the referenced object from the
// cache (at most once per reference: a completed one holds more).
//
// Lazily filled by const operations and bound to the cache, so a view is
// used where the cache may be used: one thread at a time.

#include "sfw/db/JSONDataCache/DBData/XObject.h"
#include "sfw/rest/Data/Attribute.h"
#include "sfw/rest/Data/XObjectBase.h"

#include <Poco/URI.h>

#include <string>
#include <vector>

namespace Wexa {
namespace JSONDataCache {
class JSONDataCache;
}

namespace Service {
namespace DataAccess {

class ElementAccess : public Data::ElementBase {
public:
    // Poco::NullPointerException "Invalid XObject pointer" or "Invalid
    // JSONDataCache pointer" for a missing object or cache.
    ElementAccess(const DBData::XObject::Ptr& base, const std::string& serviceName, const std::string& resourceName,
                  JSONDataCache::JSONDataCache* cache);
    // The URI must have exactly three path segments (service, resource,
    // UUID), else Poco::InvalidArgumentException "Invalid Element URI".
    ElementAccess(const DBData::XObject::Ptr& base, const Poco::URI& uri, JSONDataCache::JSONDataCache* cache);
    // The URI is the stored object's own "uri"; Poco::NullPointerException
    // "Missing 'uri' attribute in XObject pointer" without one.
    ElementAccess(const DBData::XObject::Ptr& base, JSONDataCache::JSONDataCache* cache);
    ~ElementAccess() override;

    Data::AttributeMap getAttributes() const override;
    Data::AttributeBase::Ptr getAttribute(const std::string& name) const override;
    bool hasValue(const std::string& name) const override;
    size_t size() const override;
    Data::AttributeValueBase* getValue(const std::string& name) const override;
    std::string getName() const override;
    Poco::UUID getId() const override;
    Poco::URI getUri() const override;
    Poco::JSON::Object::Ptr toJSON(int expandLevel) const override;
    Poco::JSON::Object::Ptr toJSON(const std::vector<std::string>& attrExpansion) const override;

    DBData::XObject::Ptr getBase() const { return m_base; }

private:
    void finishConstruction(const Poco::URI& uri);
    void initialiseAttributes() const;
    void initialiseAttribute(const std::string& name) const;
    void convertRecord(const DBData::AttributeValue& record) const;
    void checkAndResolveObjRef(Data::AttributeValueBase& attr) const;

    DBData::XObject::Ptr m_base;
    JSONDataCache::JSONDataCache* m_cache;
    mutable Data::AttributeContainer m_attributes;
};

}  // namespace DataAccess
}  // namespace Service
}  // namespace Wexa

#endif
