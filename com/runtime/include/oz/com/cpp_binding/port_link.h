#pragma once

#include <utility>

#include "nx/com/interface.h"
#include "nx/com/runtime/instance_id.h"
#include "nx/com/runtime/service_id.h"
#include "oz/com/cpp_binding/service_info.h"
#include "oz/com/log/instance_logger.h"

namespace oz::com::cpp_binding {

// What a provided or required port knows of its service instance: the ids and
// the instance's logger, which outlives every port.
class Port_link : nx::com::Interface {
public:
    Port_link(nx::com::runtime::Service_id service_id, nx::com::runtime::Instance_id instance_id)
        : m_info{std::move(service_id), std::move(instance_id)},
          m_logger(oz::com::log::instance_logger(m_info.service_id, m_info.instance_id))
    {}
    ~Port_link() override = default;

    const Service_info& get_service_info() const noexcept { return m_info; }
    oz::com::log::Generic_logger& get_logger() const noexcept { return m_logger; }

private:
    Service_info m_info;
    oz::com::log::Generic_logger& m_logger;
};

} // namespace oz::com::cpp_binding
