#pragma once

// A mapping service manager that holds only an id mapper (a table of object
// id and item index to row id, from mapping_interface_fakes.h), and a
// container that hands the manager out: what the handler bases ask of the
// rest of a mapping service.

#include "mapping_interface_fakes.h"
#include "sfw/mapping/IMappingServiceManagerContainer.h"

namespace sfw_mapping_fakes {

class MapperOnlyManager : public mapping_interface_fakes::EmptyManager {
public:
    Wexa::Mapping::IDbObjectIdMapper* getDBObjIdMapper() override { return &mapper; }

    mapping_interface_fakes::MapIdMapper mapper;
};

class Container : public Wexa::Mapping::IMappingServiceManagerContainer {
public:
    explicit Container(Poco::SharedPtr<Wexa::Mapping::IMappingServiceManager> manager) : m_manager(manager) {}
    Poco::SharedPtr<Wexa::Mapping::IMappingServiceManager> getMappingServiceManager() const override
    {
        return m_manager;
    }

private:
    Poco::SharedPtr<Wexa::Mapping::IMappingServiceManager> m_manager;
};

} // namespace sfw_mapping_fakes
