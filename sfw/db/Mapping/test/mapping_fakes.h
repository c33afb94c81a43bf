#pragma once

// Stand-ins for what the mapping framework hands the database: referring
// attributes, reference records and a manager that offers only the
// reference table and an id mapper over a map (both interfaces' stand-ins
// from mapping_interface_fakes.h).

#include "Wexa/Mapping/IAttributeIdent.h"
#include "Wexa/Mapping/XObjectRefBase.h"
#include "mapping_interface_fakes.h"

#include <string>
#include <utility>

namespace sfw_db_mapping_test {

using Wexa::Mapping::Int32;
using Wexa::Mapping::XObjectRefBase;

class Attribute_ident : public Wexa::Mapping::IAttributeIdent {
public:
    Attribute_ident(std::string service, std::string resource, std::string attribute, Int32 objId)
        : m_service(std::move(service)), m_resource(std::move(resource)), m_attribute(std::move(attribute)),
          m_objId(objId)
    {}
    std::string getServiceName() const override { return m_service; }
    std::string getResourceName() const override { return m_resource; }
    std::string getAttributeName() const override { return m_attribute; }
    Int32 getObjectId() const override { return m_objId; }

private:
    std::string m_service, m_resource, m_attribute;
    Int32 m_objId;
};

// One reference record, listed under both objects as the mapping code does.
inline void addReference(XObjectRefBase& refs, Int32 from, const std::string& resource, const std::string& attribute,
                         Int32 to)
{
    auto* record = new XObjectRefBase::XObjectRefData(new Attribute_ident("media", resource, attribute, from), to);
    refs.mapXObjectRefData[from].push_back(record);
    refs.mapXObjectRefData[to].push_back(record);
}

class Manager : public mapping_interface_fakes::EmptyManager {
public:
    XObjectRefBase* getXObjectReferenceResolver() override { return &refs; }
    Wexa::Mapping::IDbObjectIdMapper* getDBObjIdMapper() override { return &mapper; }

    XObjectRefBase refs;
    mapping_interface_fakes::MapIdMapper mapper;
};

} // namespace sfw_db_mapping_test
