#pragma once

#include <memory>

#include "nx/com/interface.h"
#include "nx/com/runtime/instance_id.h"
#include "nx/com/runtime/service_id.h"

namespace nx::com::runtime {

namespace detail {
class Service_instance_impl;
} // namespace detail

// The service connector's record of one (service id, instance id) pair.
class Service_instance : public nx::com::Interface {
public:
    virtual const Instance_id& get_instance_id() const = 0;
    virtual const Service_id& get_service_id() const = 0;
    virtual detail::Service_instance_impl& access_impl() = 0;
};

// Copying a handle shares the same instance object.
using Service_handle = std::shared_ptr<Service_instance>;

} // namespace nx::com::runtime
