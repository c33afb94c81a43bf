#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "nx/com/interface.h"
#include "oz/com/connector/dispatcher_connection.h"

namespace oz::com::connector {

// A provider's connection point. Consumers connect with the serialization
// types they understand; an empty result means none is shared.
class Service_connector : public nx::com::Interface {
public:
    virtual std::unique_ptr<Client_dispatcher_connection>
    connect(Service_dispatcher_connection& consumer, const std::vector<std::uint32_t>& serialization_types) = 0;
};

} // namespace oz::com::connector
