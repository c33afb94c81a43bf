#include "sfw/rest/Data/Attribute.h"
#include "sfw/rest/Data/XObjectBase.h"

#include "RestLog.h"

#include <algorithm>

namespace Wexa {
namespace Data {

int AttributeValueBase::compare(const AttributeValueBase& other) const
{
    const GenericValue a = asGeneric();
    const GenericValue b = other.asGeneric();
    if (a < b) {
        return -1;
    }
    if (b < a) {
        return 1;
    }
    return 0;
}

AttributeContainer::AttributeContainer(XObjectId parent) : m_parentId(parent) {}

AttributeContainer::AttributeContainer(XObjectId parent, AttributeMap&& attributes)
    : m_attrMap(std::move(attributes)), m_parentId(parent)
{
    for (auto it = m_attrMap.begin(); it != m_attrMap.end();) {
        if (!it->second) {
            it = m_attrMap.erase(it);
            continue;
        }
        if (it->second->parent() != m_parentId) {
            SFW_REST_LOG(Poco::Message::PRIO_WARNING, "AttributeContainer is initialized with Attribute '" +
                                                          it->first +
                                                          "' of an unrelated XObject. Attribute is copied and fixed");
            it->second = AttributeBase::Ptr(it->second->copy(m_parentId));
        }
        ++it;
    }
}

AttributeBase::Ptr AttributeContainer::getAttribute(const std::string& name) const
{
    const auto it = m_attrMap.find(name);
    return it == m_attrMap.end() ? AttributeBase::Ptr() : it->second;
}

AttributeValueBase* AttributeContainer::getValue(const std::string& name) const
{
    const auto it = m_attrMap.find(name);
    if (it == m_attrMap.end() || !it->second) {
        return nullptr;
    }
    return it->second->getValueBase();
}

bool AttributeContainer::setAttribute(const AttributeBase& attr)
{
    if (attr.getValueBase() == nullptr) {
        m_attrMap.erase(attr.getName());
        return true;
    }
    const auto it = m_attrMap.find(attr.getName());
    if (it != m_attrMap.end() && it->second) {
        AttributeBase& current = *it->second;
        if (current.type() != attr.type()) {
            SFW_REST_LOG(Poco::Message::PRIO_ERROR,
                         "AttributeContainer::setAttribute - type conflict for attribute " + attr.getName());
            return false;
        }
        if (current.getValueBase() != nullptr) {
            current.getValueBase()->setValue(*attr.getValueBase());
        } else {
            // Nothing to assign into: the entry becomes a copy for this owner.
            it->second = AttributeBase::Ptr(attr.copy(m_parentId));
        }
        return true;
    }
    m_attrMap[attr.getName()] = AttributeBase::Ptr(attr.copy(m_parentId));
    return true;
}

bool AttributeContainer::setAttribute(AttributeBase::Ptr&& attr)
{
    if (!attr) {
        return false;
    }
    if (attr->getValueBase() != nullptr && m_attrMap.count(attr->getName()) == 0 && attr->parent() == m_parentId) {
        const std::string name = attr->getName();
        m_attrMap[name] = std::move(attr);
        attr = nullptr;
        return true;
    }
    if (!setAttribute(*attr)) {
        return false;
    }
    attr = nullptr;
    return true;
}

AttributeContainer AttributeContainer::deepCopy(const AttributeContainer& other)
{
    return deepCopy(other.m_parentId, other.m_attrMap);
}

AttributeContainer AttributeContainer::deepCopy(XObjectId parent, const AttributeMap& attributes)
{
    AttributeMap copies;
    for (const auto& [name, attribute] : attributes) {
        if (!attribute) {
            throw Poco::NullPointerException("Attribute " + name + " is empty");
        }
        copies[name] = AttributeBase::Ptr(attribute->copy(parent));
    }
    return AttributeContainer(parent, std::move(copies));
}

Poco::JSON::Object::Ptr AttributeContainer::toJSON(int expandLevel) const
{
    Poco::JSON::Object::Ptr json = new Poco::JSON::Object;
    if (expandLevel < 0) {
        const std::string id = getValue<AttributeValueStringable<Poco::UUID>>(XObjectBase::KEY_ID).toString();
        const std::string name = getValue<AttributeValueStringable<std::string>>(XObjectBase::KEY_NAME).get();
        const std::string uri = getValue<AttributeValueStringable<Poco::URI>>(XObjectBase::KEY_URI).toString();
        json->set(XObjectBase::KEY_ID, id);
        json->set(XObjectBase::KEY_NAME, name);
        json->set(XObjectBase::KEY_URI, uri);
        return json;
    }
    for (const auto& [name, attribute] : m_attrMap) {
        if (attribute && attribute->getValueBase() != nullptr) {
            json->set(name, attribute->getValueBase()->toJSON(expandLevel - 1));
        }
    }
    return json;
}

Poco::JSON::Object::Ptr AttributeContainer::toJSON(const std::vector<std::string>& attrExpansion) const
{
    Poco::JSON::Object::Ptr json = new Poco::JSON::Object;
    for (const auto& [name, attribute] : m_attrMap) {
        if (attribute && attribute->getValueBase() != nullptr) {
            const bool expanded = std::find(attrExpansion.begin(), attrExpansion.end(), name) != attrExpansion.end();
            json->set(name, attribute->getValueBase()->toJSON(expanded ? 0 : -1));
        }
    }
    return json;
}

}  // namespace Data
}  // namespace Wexa
