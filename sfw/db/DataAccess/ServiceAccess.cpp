#include "sfw/db/DataAccess/ServiceAccess.h"

#include "sfw/db/DataAccess/ResourceAccess.h"

#include <Poco/Exception.h>

namespace Wexa {
namespace Service {
namespace DataAccess {

namespace {

Data::XObjectId serviceIdOf(const DBData::Service::Ptr& service)
{
    return service ? service->getDBID() : -1;
}

Data::AttributeValueStringArray presentTexts(const DBData::Service::TextList& list)
{
    std::vector<std::string> texts;
    texts.reserve(list.size());
    for (const auto& text : list) {
        if (text) {
            texts.push_back(*text);
        }
    }
    return Data::AttributeValueStringArray(texts);
}

}  // namespace

ServiceAccess::ServiceAccess(const DBData::Service::Ptr& service, JSONDataCache::JSONDataCache& cache)
    : MicroServiceInfo(serviceIdOf(service)), m_base(service), m_cache(cache)
{
    if (!m_base) {
        throw Poco::NullPointerException("Invalid service pointer");
    }
    initAttributes();
}

ServiceAccess::~ServiceAccess() = default;

void ServiceAccess::initAttributes()
{
    setName(m_base->getName());
    updateServiceId(m_base->getId().get());
    setPort(m_base->getPort());
    setDescription(m_base->getDescription());
    setPrivileges(presentTexts(m_base->getPrivileges()));
    setVersions(presentTexts(m_base->getVersions()));
    setServiceCategories(presentTexts(m_base->getServiceCategories()));
}

const std::string& ServiceAccess::getSpecification() const
{
    if (!m_base) {
        throw Poco::NullPointerException();
    }
    return m_base->getSpec();
}

std::vector<Poco::SharedPtr<Data::ResourceBase>> ServiceAccess::getResources() const
{
    if (m_resources.empty()) {
        if (!m_base) {
            throw Poco::NullPointerException();
        }
        m_resources.reserve(m_base->getResources().size());
        for (const auto& entry : m_base->getResources()) {
            if (entry.second) {
                m_resources.push_back(new ResourceAccess(entry.second, m_base->getName(), m_cache));
            }
        }
    }
    return m_resources;
}

}  // namespace DataAccess
}  // namespace Service
}  // namespace Wexa
