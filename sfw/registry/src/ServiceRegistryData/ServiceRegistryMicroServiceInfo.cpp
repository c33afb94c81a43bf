#include "ServiceRegistryData/ServiceRegistryMicroServiceInfo.h"

#include "RequestLog.h"

#include "DataLayer/WexaServiceDescription.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/URI.h>
#include <Poco/UUIDGenerator.h>

#include <set>

namespace Wexa {
namespace ServiceRegistry {
namespace Data {

using ::Wexa::Data::AttributeValueStringArray;
using ::Wexa::Data::AttributeValueStringable;
using ::Wexa::Data::ServiceBase;
using ::Wexa::Data::XObjectBase;

namespace {

Poco::UUIDGenerator& serviceUUIDGenerator()
{
    static Poco::UUIDGenerator generator;
    return generator;
}

const std::set<std::string>& knownMembers()
{
    static const std::set<std::string> members{XObjectBase::KEY_NAME,     ServiceBase::KEY_PORT,
                                               ServiceBase::KEY_DESCRIPTION, ServiceBase::KEY_VERSIONS,
                                               XObjectBase::KEY_ID,       XObjectBase::KEY_URI,
                                               ServiceBase::KEY_PRIVILEGES,  ServiceBase::KEY_SERVICE_CATEGORIES};
    return members;
}

// The texts of an array whose every element is a text; false otherwise.
bool textsOf(const Poco::JSON::Array::Ptr& array, AttributeValueStringArray& out)
{
    if (!array) {
        return false;
    }
    for (const auto& element : *array) {
        if (element.isEmpty() || !element.isString()) {
            return false;
        }
        out.addElement(AttributeValueStringable<std::string>(element.extract<std::string>()));
    }
    return true;
}

bool isText(const Poco::JSON::Object& json, const std::string& key)
{
    const Poco::Dynamic::Var value = json.get(key);
    return !value.isEmpty() && value.isString();
}

// A JSON integer from 1 to 65535.
bool portOf(const Poco::JSON::Object& json, uint32_t& port)
{
    const Poco::Dynamic::Var value = json.get(ServiceBase::KEY_PORT);
    if (value.isEmpty() || !value.isInteger() || value.isBoolean()) {
        return false;
    }
    try {
        const Poco::Int64 number = value.convert<Poco::Int64>();
        if (number < 1 || number > 65535) {
            return false;
        }
        port = static_cast<uint32_t>(number);
        return true;
    } catch (const Poco::Exception&) {
        return false;
    }
}

// "http://" address "/" name "/", the name percent-encoded where the path
// needs it: a name is text, never an encoding of its own.
Poco::URI serviceUri(const Poco::Net::SocketAddress& address, const std::string& name)
{
    std::string encoded;
    Poco::URI::encode(name, "/?#", encoded);
    return Poco::URI("http://" + address.toString() + "/" + encoded + "/");
}

}  // namespace

ServiceRegistryMicroServiceInfo::ServiceRegistryMicroServiceInfo() : MicroServiceInfo(::Wexa::Data::XObjectId{-1}) {}

// What a registering client sent is judged at debug priority: the client
// is answered the refusal and may send as many as it likes.
ServiceRegistryMicroServiceInfo::Ptr ServiceRegistryMicroServiceInfo::FromJsonAndAddress(const std::string& json,
                                                                                        const std::string& address,
                                                                                        const std::string& identity)
{
    Poco::JSON::Object::Ptr object;
    try {
        Poco::JSON::Parser parser;
        object = parser.parse(json).extract<Poco::JSON::Object::Ptr>();
    } catch (const Poco::Exception& e) {
        SRH_DEBUG("Invalid ServiceObject - " << e.displayText());
        return nullptr;
    }
    return FromJsonAndAddress(object, address, identity);
}

ServiceRegistryMicroServiceInfo::Ptr ServiceRegistryMicroServiceInfo::FromJsonAndAddress(
    Poco::JSON::Object::Ptr& json, const std::string& address, const std::string& identity)
{
    if (!json || !json->has(XObjectBase::KEY_NAME) || !json->has(ServiceBase::KEY_PORT) ||
        !json->has(ServiceBase::KEY_DESCRIPTION) || !json->isArray(ServiceBase::KEY_VERSIONS)) {
        SRH_DEBUG("Invalid ServiceObject - required attributes are missing");
        return nullptr;
    }
    for (const auto& member : *json) {
        if (knownMembers().count(member.first) == 0) {
            SRH_DEBUG("Invalid ServiceObject - contains unknown attributes");
            return nullptr;
        }
    }
    if (json->has(XObjectBase::KEY_ID)) {
        SRH_DEBUG("ServiceRegistry PUT request contains a UUID. Dropping it and create a new one.");
        json->remove(XObjectBase::KEY_ID);
    }
    if (json->isArray(ServiceBase::KEY_PRIVILEGES)) {
        json->remove(ServiceBase::KEY_PRIVILEGES);
    }

    // Values of the wrong kind are refused here instead of failing in a
    // conversion later: the caller answers a refusal, never an exception.
    uint32_t port = 0;
    AttributeValueStringArray versions;
    AttributeValueStringArray categories;
    const bool categoriesGiven = json->has(ServiceBase::KEY_SERVICE_CATEGORIES);
    if (!isText(*json, XObjectBase::KEY_NAME) || !isText(*json, ServiceBase::KEY_DESCRIPTION) ||
        (json->has(XObjectBase::KEY_URI) && !isText(*json, XObjectBase::KEY_URI)) || !portOf(*json, port) ||
        !textsOf(json->getArray(ServiceBase::KEY_VERSIONS), versions) ||
        (categoriesGiven && !textsOf(json->getArray(ServiceBase::KEY_SERVICE_CATEGORIES), categories))) {
        SRH_DEBUG("Invalid ServiceObject - attributes of the wrong type or range");
        return nullptr;
    }
    const std::string name = json->getValue<std::string>(XObjectBase::KEY_NAME);

    Ptr record(new ServiceRegistryMicroServiceInfo);
    record->setName(name);
    record->setDescription(json->getValue<std::string>(ServiceBase::KEY_DESCRIPTION));
    record->setPort(port);
    if (categories.size() > 0) {
        record->setServiceCategories(std::move(categories));
    }
    record->setVersions(std::move(versions));
    record->setId(serviceUUIDGenerator().createOne());
    record->setAddress(address);
    record->m_tlsIdentity = identity;
    // A "uri" of the object is never kept: the record says where it is.
    record->setUri(serviceUri(record->m_serviceAddress, name));
    return record;
}

ServiceRegistryMicroServiceInfo::Ptr ServiceRegistryMicroServiceInfo::FromWexaServiceDescription(
    const ServiceDiscovery::WexaServiceDescription* description)
{
    if (description == nullptr) {
        throw Poco::NullPointerException("no service description");
    }
    Ptr record(new ServiceRegistryMicroServiceInfo);
    record->setId(serviceUUIDGenerator().createOne());
    record->setName(description->getName());
    record->setPort(description->getPort());
    if (!description->getCategories().empty()) {
        record->setServiceCategories(AttributeValueStringArray(description->getCategories()));
    }
    record->setVersions(AttributeValueStringArray(description->getVersions()));
    record->setAddress(description->getIpAddress().toString());
    try {
        record->setUri(Poco::URI(description->getUri()));
    } catch (const Poco::SyntaxException&) {
        // Another node's texts: a URI that does not parse is made anew (said
        // at debug: the node offers and withdraws as often as it likes).
        SRH_DEBUG("Service " << sfw_registry_requests::quoted(description->getName())
                             << " came with a URI that does not parse; made from its address.");
        record->setUri(serviceUri(record->m_serviceAddress, description->getName()));
    }
    return record;
}

bool ServiceRegistryMicroServiceInfo::isValid() const
{
    return size() > 3;
}

void ServiceRegistryMicroServiceInfo::setAddress(const std::string& address)
{
    const std::string host = address.substr(0, address.find('%'));
    const auto port = static_cast<Poco::UInt16>(getPort() & 0xFFFFu);
    m_serviceAddress = Poco::Net::SocketAddress(Poco::Net::IPAddress(host), port);
}

}  // namespace Data
}  // namespace ServiceRegistry
}  // namespace Wexa
