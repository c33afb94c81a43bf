#include "sfw/db/DataAccess/ResourceAccess.h"

#include "sfw/db/DataAccess/ElementAccess.h"
#include "sfw/db/JSONDataCache/JSONDataCache.h"

#include <Poco/Exception.h>

namespace Wexa {
namespace Service {
namespace DataAccess {

namespace {

// Elements handed out by a resource view resolve their references one
// level deep.
constexpr Poco::Int32 kResourceElementDepth = 1;

Data::XObjectId resourceIdOf(const DBData::Resource::Ptr& resource)
{
    return resource ? resource->getDBID() : -1;
}

}  // namespace

ResourceAccess::ResourceAccess(const DBData::Resource::Ptr& resource, const std::string& serviceName,
                               JSONDataCache::JSONDataCache& cache)
    : Data::GenericObject<Data::ResourceBase>(resourceIdOf(resource)),
      m_serviceName(serviceName),
      m_base(resource),
      m_cache(&cache)
{
    if (!m_base || !m_base->getElement()) {
        throw Poco::NullPointerException("Invalid resource pointer");
    }
    initAttributes();
}

ResourceAccess::~ResourceAccess() = default;

void ResourceAccess::initAttributes()
{
    setName(m_base->getName());
    setId(m_base->getId().get());
    setUri(Poco::URI("/" + m_serviceName + "/" + m_base->getId().toString()));
    m_attrContainer.setValue(Data::ResourceBase::KEY_DESCRIPTION,
                             Data::AttributeValueStringable<std::string>(m_base->getDescription()));
}

const DBData::Element& ResourceAccess::element() const
{
    if (!m_base || !m_base->getElement()) {
        throw Poco::NullPointerException();
    }
    return *m_base->getElement();
}

std::string ResourceAccess::getDescription() const
{
    return m_attrContainer.getValue<Data::AttributeValueStringable<std::string>>(Data::ResourceBase::KEY_DESCRIPTION)
        .get();
}

const std::string& ResourceAccess::getSpecification() const
{
    if (!m_base) {
        throw Poco::NullPointerException();
    }
    return m_base->getSpec();
}

bool ResourceAccess::hasElement(Data::XObjectId elementId) const
{
    return element().hasXObject(elementId);
}

Data::ElementBase::Ptr ResourceAccess::getElement(Data::XObjectId elementId) const
{
    if (!hasElement(elementId)) {
        return {};
    }
    const DBData::XObject::Ptr object = m_cache->selectXObject(elementId, kResourceElementDepth);
    if (!object) {
        return {};
    }
    return new ElementAccess(object, m_cache);
}

Data::ElementCollection ResourceAccess::getElements() const
{
    Data::ElementCollection elements;
    const std::vector<DBData::DbId> ids = element().getAllXObjectIds();
    elements.reserve(ids.size());
    for (const DBData::DbId id : ids) {
        const DBData::XObject::Ptr object = m_cache->selectXObject(id, kResourceElementDepth);
        if (!object) {
            throw Poco::NotFoundException("XObject with ID " + std::to_string(id) + " not available for resource " +
                                          getName());
        }
        elements.push_back(new ElementAccess(object, m_cache));
    }
    return elements;
}

}  // namespace DataAccess
}  // namespace Service
}  // namespace Wexa
