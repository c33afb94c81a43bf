#include "mode_arbitration.h"

#include <algorithm>
#include <stdexcept>

#include "application.h"
#include "ara/phm/phm_logger.h"

namespace ara::phm::mode_arbitration {

namespace {
constexpr const char* this_file = "rule";
} // namespace

Logical_expression::Logical_expression(std::vector<std::unique_ptr<Evaluable_expression_interface>>&& operands,
                                       Logical_operator op)
    : m_operands(std::move(operands)), m_operator(op)
{
    const std::size_t count = m_operands.size();
    switch (m_operator) {
    case Logical_operator::nand_op:
        if (count != 2) {
            throw std::logic_error("Logical operator 'NAND' requires exactly two input parameters");
        }
        break;
    case Logical_operator::not_op:
        if (count != 1) {
            throw std::logic_error("Logical operator 'NOT' requires exactly one input parameter");
        }
        break;
    case Logical_operator::and_op:
    case Logical_operator::or_op:
    case Logical_operator::xor_op:
        if (count == 0) {
            throw std::logic_error("Logical operators 'AND', 'OR' and 'XOR' require at least one input parameter");
        }
        break;
    default:
        throw std::logic_error("Invalid logical operator");
    }
}

bool Logical_expression::evaluate()
{
    switch (m_operator) {
    case Logical_operator::and_op:
        for (const auto& operand : m_operands) {
            if (!operand->evaluate()) {
                return false;
            }
        }
        return true;
    case Logical_operator::nand_op:
        for (const auto& operand : m_operands) {
            if (!operand->evaluate()) {
                return true;
            }
        }
        return false;
    case Logical_operator::not_op:
        return !m_operands.front()->evaluate();
    case Logical_operator::or_op:
        for (const auto& operand : m_operands) {
            if (operand->evaluate()) {
                return true;
            }
        }
        return false;
    case Logical_operator::xor_op: {
        bool result = false;
        for (const auto& operand : m_operands) {
            result ^= operand->evaluate();
        }
        return result;
    }
    }
    throw std::logic_error("Invalid logical operator");
}

void Logical_expression::resolve_references()
{
    for (const auto& operand : m_operands) {
        operand->resolve_references();
    }
}

Mode_condition::Mode_condition(Condition_type type, std::uint32_t reference_value,
                               std::shared_ptr<health_monitoring::Health_channel> channel,
                               std::shared_ptr<health_monitoring::Application> application, std::string instance_id)
    : m_reference_value(reference_value),
      m_channel(std::move(channel)),
      m_application(application),
      m_type(type),
      m_instance_id(std::move(instance_id))
{
    if ((type == Condition_type::equal || type == Condition_type::not_equal) && !m_channel) {
        throw std::logic_error("Health channel is required for the mode condition");
    }
    if (type != Condition_type::equal && type != Condition_type::not_equal && !application) {
        throw std::logic_error("Application is required for the mode condition");
    }
}

bool Mode_condition::evaluate()
{
    const auto status = [this] {
        const auto application = m_application.lock();
        if (!application) {
            throw std::runtime_error("Application " + m_instance_id + " of the mode condition no longer exists");
        }
        return application->get_global_supervision_status();
    };
    switch (m_type) {
    case Condition_type::equal:
        return m_channel->get_mode() == m_reference_value;
    case Condition_type::not_equal:
        return m_channel->get_mode() != m_reference_value;
    case Condition_type::is_ok:
        return status() == ApplicationStatus::kOk;
    case Condition_type::is_failed:
        return status() == ApplicationStatus::kFailed;
    case Condition_type::is_expired:
        return status() == ApplicationStatus::kExpired;
    case Condition_type::is_stopped:
        return status() == ApplicationStatus::kStopped;
    }
    throw std::logic_error("Unsupported Condition_type for mode condition");
}

void Mode_condition::resolve_references()
{
    if (m_type == Condition_type::equal || m_type == Condition_type::not_equal) {
        return;
    }
    const auto held = m_application.lock();
    if (!held) {
        throw std::runtime_error("Cannot find application by instance ID " + m_instance_id);
    }
    if (held->get_instance_id() == m_instance_id) {
        return;
    }
    m_application = held->find_application(m_instance_id);
}

Rule::Rule(std::unique_ptr<Logical_expression> expression, std::shared_ptr<action::Action_list> false_list,
           std::shared_ptr<action::Action_list> true_list, std::uint8_t previous_result)
    : m_expression(std::move(expression)),
      m_false_list(std::move(false_list)),
      m_true_list(std::move(true_list)),
      m_previous(previous_result)
{}

void Rule::evaluate()
{
    if (m_last_run && m_last_run->failed()) {
        // A request of the last change's list never reached the execution
        // manager: that change does not count as handled, so it is seen
        // again now, unless the condition has turned since.
        if (m_previous == m_run_to) {
            m_previous = m_run_from;
            note_failure(m_run_to);
        }
        m_last_run.reset();
    }
    const bool result = m_expression->evaluate();
    const std::uint8_t current = result ? result_true : result_false;
    if (m_failures > 0 && current != m_failed_to) {
        // The condition turned: the failed change no longer needs handling.
        m_failures = 0;
        m_hold = 0;
    }
    if (m_hold > 0) {
        // Backing off: the turn is still unhandled (m_previous is unchanged)
        // and is tried again once the hold has passed.
        --m_hold;
        return;
    }
    const auto& list = result ? m_true_list : m_false_list;
    const std::uint8_t before = m_previous;
    try {
        if (m_previous != current) {
            m_previous = current;
            if (!list) {
                return;
            }
            if (list->get_execution_mode() == action::Execution_mode::triggered_on_change) {
                auto report = std::make_shared<action::Delivery_report>();
                m_last_run.reset();
                {
                    action::Delivery_report::Scope scope(report);
                    list->execute();
                }
                m_last_run = std::move(report);
                m_run_from = before;
                m_run_to = current;
            }
        }
        if (list && list->get_execution_mode() == action::Execution_mode::triggered_on_evaluation) {
            list->execute();
            // Carried out at once: nothing of it waits for a delivery report.
            m_failures = 0;
        }
    } catch (...) {
        // An action that could not be carried out does not count as done: a
        // later evaluation sees the turn again and retries the list.
        m_previous = before;
        note_failure(current);
        throw;
    }
}

void Rule::note_failure(std::uint8_t result)
{
    if (result != m_failed_to) {
        m_failures = 0;
    }
    m_failed_to = result;
    ++m_failures;
    m_hold = m_failures == 1 ? 0
                             : std::min<std::uint32_t>(1U << std::min<std::uint32_t>(m_failures - 2, 30),
                                                       maximum_retry_hold);
    if (m_hold == 0) {
        phm_logger().log(LogLevel::kWarning, this_file, __LINE__, "Actions of a rule not carried out (",
                         m_failures, " in a row): tried again at the next evaluation");
    } else {
        phm_logger().log(LogLevel::kWarning, this_file, __LINE__, "Actions of a rule not carried out (",
                         m_failures, " in a row): tried again after ", m_hold, " evaluations");
    }
}

void Rule::resolve_references() { m_expression->resolve_references(); }

} // namespace ara::phm::mode_arbitration
