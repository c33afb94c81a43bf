#ifndef SFW_DB_DATAACCESS_SERVICEACCESS_H
#define SFW_DB_DATAACCESS_SERVICEACCESS_H

// One service definition seen as a service description: name, id, uri
// ("/" + UUID), port, description, privileges, versions and categories
// (empty entries left out), fixed at construction; its resources as
// resource views, built at the first call that finds any and kept.

#include "sfw/db/JSONDataCache/DBData/Service.h"
#include "sfw/rest/MicroServiceInfo.h"

#include <string>
#include <vector>

namespace Wexa {
namespace JSONDataCache {
class JSONDataCache;
}

namespace Service {
namespace DataAccess {

class ServiceAccess : public MicroServiceInfo {
public:
    // Poco::NullPointerException "Invalid service pointer" for a missing
    // service.
    ServiceAccess(const DBData::Service::Ptr& service, JSONDataCache::JSONDataCache& cache);
    ~ServiceAccess() override;

    const std::string& getSpecification() const override;
    std::vector<Poco::SharedPtr<Data::ResourceBase>> getResources() const override;

    DBData::Service::Ptr getBase() const { return m_base; }

private:
    void initAttributes();

    DBData::Service::Ptr m_base;
    JSONDataCache::JSONDataCache& m_cache;
    mutable std::vector<Poco::SharedPtr<Data::ResourceBase>> m_resources;
};

}  // namespace DataAccess
}  // namespace Service
}  // namespace Wexa

#endif
