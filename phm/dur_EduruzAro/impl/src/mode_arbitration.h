#pragma once

// Rules: a condition tree over application statuses and health channel modes
// and the two action lists it selects between.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "actions.h"

namespace ara::phm::health_monitoring {
class Application;
class Health_channel;
} // namespace ara::phm::health_monitoring

namespace ara::phm::mode_arbitration {

enum class Logical_operator : std::uint8_t { and_op = 0, nand_op = 1, not_op = 2, or_op = 3, xor_op = 4 };
enum class Condition_type : std::uint8_t {
    equal = 0,
    not_equal = 1,
    is_ok = 2,
    is_failed = 3,
    is_expired = 4,
    is_stopped = 5
};

class Evaluable_expression_interface {
public:
    virtual ~Evaluable_expression_interface() = default;
    virtual bool evaluate() = 0;
    virtual void resolve_references() = 0;
};

class Logical_expression final : public Evaluable_expression_interface {
public:
    Logical_expression(std::vector<std::unique_ptr<Evaluable_expression_interface>>&& operands,
                       Logical_operator op);
    bool evaluate() override;
    void resolve_references() override;

private:
    std::vector<std::unique_ptr<Evaluable_expression_interface>> m_operands;
    Logical_operator m_operator;
};

// A leaf. The tested application is held weakly: applications own their
// rules, so a strong reference would keep every application alive for ever.
class Mode_condition final : public Evaluable_expression_interface {
public:
    Mode_condition(Condition_type type, std::uint32_t reference_value,
                   std::shared_ptr<health_monitoring::Health_channel> channel,
                   std::shared_ptr<health_monitoring::Application> application, std::string instance_id);
    bool evaluate() override;
    void resolve_references() override;

private:
    std::uint32_t m_reference_value;
    std::shared_ptr<health_monitoring::Health_channel> m_channel;
    std::weak_ptr<health_monitoring::Application> m_application;
    Condition_type m_type;
    std::string m_instance_id;
};

class Rule_interface {
public:
    virtual ~Rule_interface() = default;
    virtual void evaluate() = 0;
    virtual void resolve_references() = 0;
};

class Rule final : public Rule_interface {
public:
    static constexpr std::uint8_t result_false = 0;
    static constexpr std::uint8_t result_true = 1;
    static constexpr std::uint8_t result_none = 2;

    Rule(std::unique_ptr<Logical_expression> expression, std::shared_ptr<action::Action_list> false_list,
         std::shared_ptr<action::Action_list> true_list, std::uint8_t previous_result);
    void evaluate() override;
    void resolve_references() override;
    std::uint8_t get_previous_result() const { return m_previous; }

    // Evaluations a rule whose actions keep failing waits before it tries
    // again at most: a refusal that holds (an instance the execution manager
    // does not know, no execution manager at all) is then asked and logged
    // once every few seconds, not every cycle.
    static constexpr std::uint32_t maximum_retry_hold = 64;

private:
    // The actions run for `result` were not carried out: the next try waits
    // a back-off that doubles with each failure in a row (the first retry
    // comes at the next evaluation).
    void note_failure(std::uint8_t result);

    std::unique_ptr<Logical_expression> m_expression;
    std::shared_ptr<action::Action_list> m_false_list;
    std::shared_ptr<action::Action_list> m_true_list;
    std::uint8_t m_previous;
    // The last list run on a change: what it changed from and to, and
    // whether its recovery requests reached the execution manager.
    std::shared_ptr<action::Delivery_report> m_last_run;
    std::uint8_t m_run_from = result_none;
    std::uint8_t m_run_to = result_none;
    // Failures in a row of the lists run for m_failed_to, and the
    // evaluations still to wait before the next try. A turn of the condition
    // to the other result ends the back-off.
    std::uint32_t m_failures = 0;
    std::uint32_t m_hold = 0;
    std::uint8_t m_failed_to = result_none;
};

} // namespace ara::phm::mode_arbitration
