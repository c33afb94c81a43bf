#pragma once

// Acceptance formulas: data conditions compare one byte that an application
// reports with a configured value; formulas combine data conditions and
// other formulas with AND or OR and name the code of a refusal. Everything
// is read and resolved once; evaluation only follows pointers. An explicit
// code from the innermost failure travels outwards through formulas that
// configure none.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "dcm/app_interface/app_interface_factory.h"

namespace oz::dm::dcm::acceptance {

struct Formula_result {
    Uds_response_code_type nrc = 0;
    bool nrc_set = false;
};

class Formula_contributor_interface {
public:
    virtual ~Formula_contributor_interface() = default;
    virtual Formula_result evaluate(conversation::Conversation& conversation,
                                    const app_interface::Context& context) = 0;
    virtual bool has_loop(std::vector<const Formula_contributor_interface*>& path) const = 0;
};

class Formula_config final : public Formula_contributor_interface {
public:
    Formula_config(Uds_response_code_type nrc, bool nrc_set, bool logic_or)
        : nrc(nrc), nrc_set(nrc_set), logic_or(logic_or)
    {}
    Formula_result evaluate(conversation::Conversation& conversation, const app_interface::Context& context) override;
    bool has_loop(std::vector<const Formula_contributor_interface*>& path) const override;

    Uds_response_code_type nrc;
    bool nrc_set;
    bool logic_or;
    std::vector<std::shared_ptr<Formula_contributor_interface>> contributors;
};

class Data_condition_config final : public Formula_contributor_interface {
public:
    Data_condition_config(std::uint8_t comparison, std::uint8_t value,
                          std::shared_ptr<app_interface::Data_element_interface> element)
        : comparison(comparison), value(value), data_element(std::move(element))
    {}
    Formula_result evaluate(conversation::Conversation& conversation, const app_interface::Context& context) override;
    bool has_loop(std::vector<const Formula_contributor_interface*>&) const override { return false; }

private:
    std::uint8_t comparison;
    std::uint8_t value;
    std::shared_ptr<app_interface::Data_element_interface> data_element;
};

// Formulas nest at most this deep: evaluation follows nested formulas on
// the calling worker's stack.
inline constexpr std::size_t max_formula_depth = 64;

class Condition_checks {
public:
    explicit Condition_checks(app_interface::App_interface_factory& factory) : factory(factory) {}
    void set_config(const nlohmann::json& dcm);
    void start_interfaces();
    void shutdown();
    // 0x10 for an unknown formula id.
    Uds_response_code_type evaluate_formula(std::uint32_t id, conversation::Conversation& conversation,
                                            const app_interface::Context& context);

private:
    void provide_contributors_to_formulas(const nlohmann::json& formula_list);
    void check_formulas();

    app_interface::App_interface_factory& factory;
    std::map<std::string, std::shared_ptr<app_interface::Data_element_interface>> data_elements;
    std::map<std::uint32_t, std::shared_ptr<Formula_config>> formulas;
    std::map<std::uint32_t, std::shared_ptr<Data_condition_config>> data_conditions;
};

} // namespace oz::dm::dcm::acceptance
