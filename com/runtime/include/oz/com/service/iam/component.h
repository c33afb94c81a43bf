#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "nx/com/interface.h"
#include "oz/com/identity.h"
#include "oz/com/service/logging/fwd.h"

namespace asio {
class io_context;
}

namespace oz::com::service::chrono {
class Timer_factory;
}

namespace oz::com::service::iam {

enum class Operation : std::uint8_t {
    provide_service = 0,
    use_service = 1,
    call_method = 2,
    subscribe_event = 3,
};

enum class Policy_decision : std::uint8_t {
    denied = 0,
    allowed = 1,
};

// The SOME/IP numbers of one service: element i of each vector belongs to the
// service's event or method with internal id i.
struct Service_mapping {
    std::uint32_t someip_service_id{0};
    std::vector<std::uint16_t> event_ids;
    std::vector<std::uint16_t> method_ids;
};

// Keyed by the service identifier text.
using Service_table = std::map<std::string, Service_mapping>;

using Decision_callback = std::function<void(Policy_decision)>;

// Access decisions by the access-control plug-in.
class Component : public nx::com::Interface {
public:
    // Replaces the whole service table.
    virtual void configure(Service_table table) = 0;

    // Calls `callback` exactly once. At once, on the calling thread, with
    // denied for an identity of kind none or an operation the service table
    // does not map; otherwise later, on the io_service thread, with the
    // plug-in's answer, or with denied when none comes in time. Only the
    // exact value allowed is ever passed on as allowed.
    virtual void check_policy(const oz::com::Identity& identity, const std::string& service_id, Operation operation,
                              std::uint16_t operation_id, Decision_callback callback) = 0;
};

inline constexpr std::chrono::milliseconds default_request_timeout = std::chrono::seconds(10);

// Empty when `library_path` is empty (no access control). The library must be
// an absolute path to a file that only its owner (root or this process's
// user) can change; otherwise, or when it lacks the entry point, a fatal
// incident ends the process through the logger.
std::shared_ptr<Component> create_component(std::shared_ptr<asio::io_context> io_service,
                                            std::shared_ptr<chrono::Timer_factory> timer_factory,
                                            std::shared_ptr<logging::Logger> logger, std::string library_path,
                                            std::chrono::milliseconds request_timeout = default_request_timeout);

} // namespace oz::com::service::iam
