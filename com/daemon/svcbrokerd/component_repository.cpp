#include "component_repository.h"

#include <asio/io_context.hpp>

#include "oz/com/bridge/ipc/component.h"
#include "oz/com/connector/component.h"
#include "oz/com/payload_buffer_manager.h"
#include "oz/com/registry/component.h"
#include "oz/com/service/chrono/timer.h"
#include "oz/com/service/iam/component.h"
#include "oz/com/service/logging/logger.h"
#include "oz/com/service/net/socket_factory.h"
#include "oz/com/service/rpc/component.h"
#include "oz/com/task_executor.h"

namespace oz::com::svcbrokerd {

Component_repository::Component_repository() = default;
Component_repository::~Component_repository() = default;

} // namespace oz::com::svcbrokerd
