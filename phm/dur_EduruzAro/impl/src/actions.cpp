#include "actions.h"

#include <algorithm>
#include <stdexcept>

#include "ara/phm/phm_logger.h"

namespace ara::phm::action {

namespace {
constexpr const char* application_control_file = "dur_EduruzAro/impl/src/application_control";
constexpr const char* restart_platform_file = "dur_EduruzAro/impl/src/restart_platform_instance";
constexpr const char* watchdog_reset_file = "dur_EduruzAro/impl/src/watchdog_reset";

thread_local std::shared_ptr<Delivery_report> running_report;
} // namespace

std::shared_ptr<Delivery_report> Delivery_report::current() { return running_report; }

Delivery_report::Scope::Scope(std::shared_ptr<Delivery_report> report) : m_outer(std::move(running_report))
{
    running_report = std::move(report);
}

Delivery_report::Scope::~Scope() { running_report = std::move(m_outer); }

void Application_control::execute()
{
    if (m_type == Control_type::restart) {
        phm_logger().log(LogLevel::kInfo, application_control_file, __LINE__,
                         "Action: Application control - restart for application instance ", m_instance_id);
        m_control->restart_instance(m_instance_id);
    } else {
        phm_logger().log(LogLevel::kInfo, application_control_file, __LINE__,
                         "Action: Application control - terminate for application instance ", m_instance_id);
        m_control->stop_instance(m_instance_id);
    }
}

void Restart_platform_instance::execute()
{
    const char* name = nullptr;
    switch (m_type) {
    case Restart_type::reset_vm:
        name = "Reset_VM";
        break;
    case Restart_type::reset_mcu:
        name = "Reset_MCU";
        break;
    case Restart_type::reset_ecu:
        name = "Reset_ECU";
        break;
    default:
        throw std::runtime_error("Invalid action type for Restart_platform_instance");
    }
    m_control->reset_platform();
    phm_logger().log(LogLevel::kInfo, restart_platform_file, __LINE__, "Action: Restart platform instance ", name);
}

void Watchdog_reset::execute()
{
    phm_logger().log(LogLevel::kInfo, watchdog_reset_file, __LINE__, "Action: Watchdog reset");
    m_control->set_watchdog_reset();
}

void Callback_function::execute() { m_control->callback(m_name); }

Action_list::Action_list(Execution_mode mode, std::vector<std::unique_ptr<Action_item>>&& actions)
    : m_actions(std::move(actions)), m_mode(mode)
{
    std::stable_sort(m_actions.begin(), m_actions.end(),
                     [](const auto& left, const auto& right) { return left->get_order() < right->get_order(); });
    for (std::size_t index = 1; index < m_actions.size(); ++index) {
        if (m_actions[index - 1]->get_order() == m_actions[index]->get_order()) {
            throw std::runtime_error("Action list contains the actions with same order number");
        }
    }
}

void Action_list::execute()
{
    for (const auto& action : m_actions) {
        action->execute();
    }
}

} // namespace ara::phm::action
