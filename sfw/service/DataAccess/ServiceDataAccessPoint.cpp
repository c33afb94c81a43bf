#include "sfw/service/DataAccess/ServiceDataAccessPoint.h"

#include "sfw/rest/Command/UrlPath.h"
#include "sfw/rest/Data/UuidText.h"

namespace Wexa {
namespace Service {

using UpdateResult = ServiceDataAccessPoint::UpdateResult;

UpdateResult ServiceDataAccessPoint::updateElement(const Poco::URI& uri, const Poco::JSON::Object::Ptr& values)
{
    const Command::UrlPath path(uri);
    return updateElement(path.getService(), path.getResource(), path.getElement(), values);
}

UpdateResult ServiceDataAccessPoint::updateElement(const std::string& service, const std::string& resource,
                                                   const Poco::UUID& uuid, const Poco::JSON::Object::Ptr& values)
{
    return updateElement(service, resource, uuid.toString(), values);
}

UpdateResult ServiceDataAccessPoint::deleteElement(Data::XObjectId id)
{
    return deleteFound(getElement(id));
}

UpdateResult ServiceDataAccessPoint::deleteElement(const Poco::URI& uri)
{
    return deleteFound(getElement(uri));
}

UpdateResult ServiceDataAccessPoint::deleteElement(const std::string& service, const std::string& resource,
                                                   const Poco::UUID& uuid)
{
    return deleteFound(getElement(service, resource, uuid));
}

UpdateResult ServiceDataAccessPoint::deleteElement(const std::string& service, const std::string& resource,
                                                   const std::string& uuid)
{
    Poco::UUID parsed;
    if (!Data::parseUuidText(uuid, parsed)) {
        return UpdateResult(UpdateResult::PROCESSING_ERROR);
    }
    return deleteElement(service, resource, parsed);
}

UpdateResult ServiceDataAccessPoint::deleteFound(const Data::ElementBase::Ptr& element)
{
    if (!element) {
        return UpdateResult(UpdateResult::NOT_FOUND);
    }
    return deleteElement(*element);
}

}  // namespace Service
}  // namespace Wexa
