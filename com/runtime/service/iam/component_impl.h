#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "decision_callbacks_controller.h"
#include "oz/com/dll_proxy.h"
#include "oz/com/service/iam/check_policy.h"
#include "oz/com/service/iam/component.h"
#include "oz/com/service/logging/fwd.h"

namespace oz::com::service::iam {

class Component_impl final : public Component {
public:
    Component_impl(std::shared_ptr<asio::io_context> io_service, std::shared_ptr<chrono::Timer_factory> timer_factory,
                   std::shared_ptr<logging::Logger> logger, const std::string& library_path,
                   std::chrono::milliseconds request_timeout);

    void configure(Service_table table) override;
    void check_policy(const oz::com::Identity& identity, const std::string& service_id, Operation operation,
                      std::uint16_t operation_id, Decision_callback callback) override;

    // The plug-in's service record for the question; none when the table does
    // not map it.
    std::optional<nx::iam::Check_policy_service> get_service(const std::string& service_id, Operation operation,
                                                             std::uint16_t operation_id) const;

private:
    // Logs the fatal incident and ends the process through the logger.
    void give_up(const logging::Incident& incident, const std::string& detail);

    std::shared_ptr<logging::Logger> m_logger;
    // Only opened once the path has passed the checks.
    std::optional<oz::com::Dll_proxy> m_dll;
    nx::iam::Check_policy_function m_check_policy = nullptr;
    Decision_callbacks_controller m_controller;
    mutable std::mutex m_table_mutex;
    Service_table m_table;
};

// The plug-in's identity record for an identity of kind POSIX or TCP/IP.
nx::iam::Check_policy_identity to_check_policy_identity(const oz::com::Identity& identity);

} // namespace oz::com::service::iam
