/*
 * Keeps a service's resources under their names; looking up an unknown name gives a null pointer,
 * and a resource bound to another service is refused with an exception.
 */
#include "sfw/db/JSONDataCache/DBData/Service.h"

#include <Poco/Exception.h>

namespace Wexa {
namespace DBData {

Service::~Service() = default;

ResourcePtr Service::getResource(const std::string& name) const
{
    const auto found = resources.find(name);
    return found == resources.end() ? ResourcePtr() : found->second;
}

void Service::addResource(const ResourcePtr& resource)
{
    if (resource.isNull()) {
        return;
    }
    if (&resource->getService() != this) {
        throw Poco::BugcheckException("Can not add resource with different parent");
    }
    // emplace does not replace: the first resource under a name stays.
    resources.emplace(resource->getName(), resource);
}

}  // namespace DBData
}  // namespace Wexa
