#include "sfw/rest/MicroServiceInfo.h"
#include "sfw/rest/Data/UuidText.h"

#include "RestLog.h"

#include <Poco/Exception.h>

#include <sstream>

namespace Wexa {

using Data::AttributeValueInteger;
using Data::AttributeValueStringArray;
using Data::AttributeValueStringable;
using Data::ServiceBase;
using Data::XObjectBase;

namespace {

// A missing or empty array, or one whose first element is no text, gives
// an empty list; numbers after a first text become their decimal text.
AttributeValueStringArray textList(const Poco::JSON::Array::Ptr& array)
{
    AttributeValueStringArray list;
    if (!array || array->size() == 0) {
        return list;
    }
    const Poco::Dynamic::Var first = array->get(0);
    if (first.isEmpty() || !first.isString()) {
        return list;
    }
    for (const auto& element : *array) {
        list.addElement(AttributeValueStringable<std::string>(element.convert<std::string>()));
    }
    return list;
}

}  // namespace

MicroServiceInfo::MicroServiceInfo(const Poco::UUID& id, const Poco::URI& uri, const std::string& name,
                                   Poco::UInt16 port, const std::string& description)
    : GenericObject<ServiceBase>(-1)
{
    Data::Detail::checkIdentity(id, uri);
    setId(id);
    setUri(uri);
    setName(name);
    setPort(port);
    setDescription(description);
    setPrivileges(AttributeValueStringArray());
    setServiceCategories(AttributeValueStringArray());
    setVersions(AttributeValueStringArray());
}

MicroServiceInfo::MicroServiceInfo(const ServiceBase& service) : GenericObject<ServiceBase>(-1)
{
    if (service.hasValue(XObjectBase::KEY_ID)) {
        setId(service.getId());
    } else {
        removeValue(XObjectBase::KEY_ID);
    }
    if (service.hasValue(XObjectBase::KEY_URI)) {
        setUri(service.getUri());
    } else {
        removeValue(XObjectBase::KEY_URI);
    }
    setName(service.getName());
    setPort(service.getPort());
    setDescription(service.getDescription());
    setPrivileges(AttributeValueStringArray(service.getPrivileges()));
    setServiceCategories(AttributeValueStringArray(service.getServiceCategories()));
    setVersions(AttributeValueStringArray(service.getVersions()));
}

MicroServiceInfo::MicroServiceInfo(Data::XObjectId id) : GenericObject<ServiceBase>(id) {}

MicroServiceInfo* MicroServiceInfo::FromJson(const Poco::JSON::Object::Ptr& json)
{
    if (!json) {
        return nullptr;
    }
    auto* info = new MicroServiceInfo(Data::XObjectId{-1});
    try {
        if (info->fromJSON(json)) {
            return info;
        }
    } catch (const std::exception& e) {
        SFW_REST_LOG(Poco::Message::PRIO_ERROR, std::string("Invalid JSON object for MicroServiceInfo - ") + e.what());
    }
    delete info;
    return nullptr;
}

bool MicroServiceInfo::fromJSON(const Poco::JSON::Object::Ptr& json)
{
    if (!json) {
        return false;
    }
    setName(json->get(XObjectBase::KEY_NAME).convert<std::string>());
    setDescription(json->get(ServiceBase::KEY_DESCRIPTION).convert<std::string>());
    setPort(json->get(ServiceBase::KEY_PORT).convert<Poco::UInt32>());
    if (json->has(XObjectBase::KEY_ID)) {
        const std::string id = json->get(XObjectBase::KEY_ID).convert<std::string>();
        Poco::UUID parsed;
        if (!Data::parseUuidText(id, parsed)) {
            throw Poco::SyntaxException("Invalid UUID string", id);
        }
        setId(parsed);
    }
    if (json->has(XObjectBase::KEY_URI)) {
        setUri(Poco::URI(json->get(XObjectBase::KEY_URI).convert<std::string>()));
    }
    const auto privileges = json->getArray(ServiceBase::KEY_PRIVILEGES);
    if (privileges && privileges->size() > 0) {
        setPrivileges(textList(privileges));
    }
    const auto categories = json->getArray(ServiceBase::KEY_SERVICE_CATEGORIES);
    if (categories && categories->size() > 0) {
        setServiceCategories(textList(categories));
    }
    setVersions(textList(json->getArray(ServiceBase::KEY_VERSIONS)));
    return true;
}

const AttributeValueStringArray& MicroServiceInfo::listAttribute(const std::string& key) const
{
    const auto* value = dynamic_cast<const AttributeValueStringArray*>(getValue(key));
    if (getValue(key) == nullptr) {
        throw Poco::InvalidAccessException("attribute " + key + " is not set");
    }
    if (value == nullptr) {
        throw Poco::InvalidAccessException("Invalid type for attribute " + key + " in AttributeContainer");
    }
    return *value;
}

std::vector<std::string> MicroServiceInfo::getPrivileges() const
{
    return getPrivilegesAttribute().simplify();
}

std::vector<std::string> MicroServiceInfo::getServiceCategories() const
{
    return getServiceCategoriesAttribute().simplify();
}

std::vector<std::string> MicroServiceInfo::getVersions() const
{
    return getVersionsAttribute().simplify();
}

const AttributeValueStringArray& MicroServiceInfo::getPrivilegesAttribute() const
{
    return listAttribute(ServiceBase::KEY_PRIVILEGES);
}

const AttributeValueStringArray& MicroServiceInfo::getServiceCategoriesAttribute() const
{
    return listAttribute(ServiceBase::KEY_SERVICE_CATEGORIES);
}

AttributeValueStringArray MicroServiceInfo::getVersionsAttribute() const
{
    return listAttribute(ServiceBase::KEY_VERSIONS);
}

std::string MicroServiceInfo::getDescription() const
{
    const auto* value = dynamic_cast<const AttributeValueStringable<std::string>*>(getValue(KEY_DESCRIPTION));
    return value != nullptr ? value->get() : std::string();
}

uint32_t MicroServiceInfo::getPort() const
{
    const Data::AttributeValueBase* value = getValue(KEY_PORT);
    if (value == nullptr) {
        throw Poco::InvalidAccessException("Attribute " + KEY_PORT + " is not set");
    }
    const auto* integer = dynamic_cast<const AttributeValueInteger*>(value);
    if (integer == nullptr) {
        throw Poco::InvalidAccessException("Invalid type for attribute " + KEY_PORT + " in AttributeContainer");
    }
    return static_cast<uint32_t>(integer->get());
}

const std::string& MicroServiceInfo::getSpecification() const
{
    if (m_specification.empty()) {
        Poco::JSON::Object::Ptr specification = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
        specification->set(XObjectBase::KEY_NAME, getName());
        specification->set(KEY_DESCRIPTION, getDescription());
        specification->set("resources", Poco::JSON::Object::Ptr(new Poco::JSON::Object));
        std::ostringstream out;
        specification->stringify(out, 0, -1);
        m_specification = out.str();
    }
    return m_specification;
}

void MicroServiceInfo::updateServiceId(const Poco::UUID& id)
{
    setId(id);
    setUri(Poco::URI("/" + id.toString()));
}

void MicroServiceInfo::setDescription(const std::string& description)
{
    m_attrContainer.setValue(KEY_DESCRIPTION, AttributeValueStringable<std::string>(description));
}

void MicroServiceInfo::setPort(uint32_t port)
{
    m_attrContainer.setValue(KEY_PORT, AttributeValueInteger(static_cast<int64_t>(port)));
}

void MicroServiceInfo::setPrivileges(const AttributeValueStringArray& values)
{
    m_attrContainer.setValue(KEY_PRIVILEGES, AttributeValueStringArray(values));
}

void MicroServiceInfo::setPrivileges(AttributeValueStringArray&& values)
{
    m_attrContainer.setValue(KEY_PRIVILEGES, std::move(values));
}

void MicroServiceInfo::setServiceCategories(const AttributeValueStringArray& values)
{
    m_attrContainer.setValue(KEY_SERVICE_CATEGORIES, AttributeValueStringArray(values));
}

void MicroServiceInfo::setServiceCategories(AttributeValueStringArray&& values)
{
    m_attrContainer.setValue(KEY_SERVICE_CATEGORIES, std::move(values));
}

void MicroServiceInfo::setVersions(const AttributeValueStringArray& values)
{
    m_attrContainer.setValue(KEY_VERSIONS, AttributeValueStringArray(values));
}

void MicroServiceInfo::setVersions(AttributeValueStringArray&& values)
{
    m_attrContainer.setValue(KEY_VERSIONS, std::move(values));
}

}  // namespace Wexa
