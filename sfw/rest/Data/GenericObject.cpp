#include "sfw/rest/Data/GenericObject.h"

namespace Wexa {
namespace Data {

namespace Detail {

void checkIdentity(const Poco::UUID& uuid, const Poco::URI& uri)
{
    if (!uri.empty() && uri.getPath().find(uuid.toString()) == std::string::npos) {
        throw Poco::DataException("Invalid XObject - URI and UUID mismatch");
    }
}

}  // namespace Detail

namespace {

std::string elementUri(const std::string& service, const std::string& resource, const std::string& uuid)
{
    return "/" + service + "/" + resource + "/" + uuid;
}

}  // namespace

ElementGeneric::ElementGeneric(const std::string& service, const std::string& resource, const std::string& name,
                               const Poco::UUID& uuid, XObjectId id)
    : GenericObject<ElementBase>(id)
{
    const Poco::URI uri(elementUri(service, resource, uuid.toString()));
    Detail::checkIdentity(uuid, uri);
    setId(uuid);
    setUri(uri);
    setName(name);
    initialize(service, resource);
}

ElementGeneric::ElementGeneric(const std::string& service, const std::string& resource, const std::string& name,
                               const std::string& uuid, XObjectId id)
    : GenericObject<ElementBase>(id)
{
    const Poco::UUID parsed(uuid);
    const Poco::URI uri(elementUri(service, resource, uuid));
    Detail::checkIdentity(parsed, uri);
    setId(parsed);
    setUri(uri);
    setName(name);
    initialize(service, resource);
}

ElementGeneric::ElementGeneric(const Poco::URI& uri, const std::string& name, XObjectId id)
    : GenericObject<ElementBase>(id)
{
    std::string uuid;
    initialize(uri, &uuid);
    setId(Poco::UUID(uuid));
    setName(name);
    setUri(Poco::URI(elementUri(service(), resource(), uuid)));
}

ElementGeneric::ElementGeneric(const ElementBase& other) : GenericObject<ElementBase>(other) {}

ElementGeneric::ElementGeneric(const XObjectGeneric& other)
    : GenericObject<ElementBase>(static_cast<const XObjectBase&>(other),
                                 AttributeContainer::deepCopy(other.id(), other.getAttributesRef()))
{
}

ElementGeneric::ElementGeneric(XObjectGeneric&& other)
    : GenericObject<ElementBase>(static_cast<XObjectBase&&>(other), std::move(other.m_attrContainer))
{
}

ElementGeneric::ElementGeneric(const XObjectBase& other) : ElementGeneric(XObjectGeneric(other)) {}

}  // namespace Data
}  // namespace Wexa
