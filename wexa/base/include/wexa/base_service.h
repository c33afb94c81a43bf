#pragma once

// wexa::BaseService<T>: the child list of a service (its resources, server
// or client side), with the service's description queries. The value
// formats of the results are declared only; the service that answers them
// includes them.

#include <cstdint>
#include <string>
#include <vector>

#include "wexa/container.h"

namespace wexa::format {
class ServiceCategory;
class Version;
}

namespace wexa {

template <typename T>
class BaseService : public Container<T> {
public:
    virtual std::string GetDescription() = 0;
    virtual std::uint16_t GetPort() = 0;
    virtual std::vector<std::string> GetPrivileges() = 0;
    virtual std::vector<format::ServiceCategory> GetServiceCategories() = 0;
    virtual std::vector<format::Version> GetVersions() = 0;
};

} // namespace wexa
