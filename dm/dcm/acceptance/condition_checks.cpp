#include "dcm/acceptance/condition_checks.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "oz/dm/foundation/logging.h"
#include "oz/plk/json/checked_get.h"

namespace oz::dm::dcm::acceptance {

namespace {

using oz::plk::json::checked_at;

constexpr Uds_response_code_type conditions_not_correct = 0x22;
constexpr Uds_response_code_type general_reject = 0x10;
constexpr std::uint8_t wrong_comparison = 6;

std::uint8_t comparison_code(const std::string& text)
{
    constexpr std::array<std::string_view, 6> names{"eq", "neq", "lt", "loe", "gt", "goe"};
    const auto found = std::ranges::find(names, text);
    return static_cast<std::uint8_t>(found - names.begin());
}

} // namespace

Formula_result Data_condition_config::evaluate(conversation::Conversation& conversation,
                                               const app_interface::Context& context)
{
    std::uint8_t read = 0;
    const Uds_response_code_type code = data_element->read(conversation, context, read);
    if (context.is_cancel_requested()) {
        data_element->cancel(conversation);
    }
    if (code != 0) {
        return {code, true};
    }
    bool fulfilled = false;
    switch (comparison) {
    case 0:
        fulfilled = read == value;
        break;
    case 1:
        fulfilled = read != value;
        break;
    case 2:
        fulfilled = read < value;
        break;
    case 3:
        fulfilled = read <= value;
        break;
    case 4:
        fulfilled = read > value;
        break;
    case 5:
        fulfilled = read >= value;
        break;
    default:
        OZ_DM_LOG_ERROR("Data_condition_config::evaluate: Wrong comparison operation");
        return {general_reject, true};
    }
    return fulfilled ? Formula_result{0, false} : Formula_result{conditions_not_correct, false};
}

Formula_result Formula_config::evaluate(conversation::Conversation& conversation, const app_interface::Context& context)
{
    if (contributors.empty()) {
        return {nrc, nrc_set};
    }
    std::optional<Formula_result> explicit_result;
    Formula_result last{};
    for (const auto& contributor : contributors) {
        last = contributor->evaluate(conversation, context);
        if (last.nrc_set && !explicit_result) {
            explicit_result = last;
        }
        const bool fulfilled = last.nrc == 0;
        if (logic_or && fulfilled) {
            return {0, last.nrc_set};
        }
        if (!logic_or && !fulfilled) {
            return explicit_result ? *explicit_result : Formula_result{nrc, nrc_set};
        }
    }
    if (!logic_or) {
        return {0, last.nrc_set};
    }
    return explicit_result ? *explicit_result : Formula_result{nrc, nrc_set};
}

bool Formula_config::has_loop(std::vector<const Formula_contributor_interface*>& path) const
{
    for (const auto& contributor : contributors) {
        const auto* c = contributor.get();
        if (std::ranges::find(path, c) != path.end()) {
            if (path.front() == c) {
                return true;
            }
            continue;
        }
        path.push_back(c);
        if (c->has_loop(path)) {
            return true;
        }
    }
    return false;
}

void Condition_checks::set_config(const nlohmann::json& dcm)
{
    if (!dcm.contains("formula")) {
        return;
    }
    const nlohmann::json empty = nlohmann::json::array();
    const nlohmann::json& conditions = dcm.contains("data_condition") ? dcm.at("data_condition") : empty;
    for (const auto& entry : conditions) {
        const auto id = checked_at<std::uint32_t>(entry, "id");
        if (data_conditions.contains(id)) {
            continue;
        }
        const auto code = comparison_code(entry.at("comparison").get<std::string>());
        const auto value = checked_at<std::uint8_t>(entry, "value");
        const auto instance = entry.at("service_instance_id").get<std::string>();
        auto& element = data_elements[instance];
        if (!element) {
            element = factory.create_data_element_interface(instance);
        }
        data_conditions.emplace(id, std::make_shared<Data_condition_config>(code, value, element));
    }
    const nlohmann::json& formula_list = dcm.at("formula");
    for (const auto& entry : formula_list) {
        const auto id = checked_at<std::uint32_t>(entry, "id");
        const bool nrc_set = entry.contains("nrc");
        const auto nrc = nrc_set ? checked_at<std::uint8_t>(entry, "nrc") : conditions_not_correct;
        const auto operation = entry.contains("operation") ? entry.at("operation").get<std::string>() : "";
        formulas.try_emplace(id, std::make_shared<Formula_config>(nrc, nrc_set, operation == "logicOr"));
    }
    provide_contributors_to_formulas(formula_list);
    check_formulas();
}

void Condition_checks::provide_contributors_to_formulas(const nlohmann::json& formula_list)
{
    for (const auto& entry : formula_list) {
        const auto id = checked_at<std::uint32_t>(entry, "id");
        auto& formula = formulas.at(id);
        for (const auto& contributor : entry.at("contributor")) {
            std::shared_ptr<Formula_contributor_interface> found;
            std::uint32_t contributor_id = 0;
            if (contributor.is_object() && contributor.contains("id")) {
                contributor_id = checked_at<std::uint32_t>(contributor, "id");
                const bool is_formula = contributor.value("reference", std::string{}) == "formula";
                if (is_formula && formulas.contains(contributor_id)) {
                    found = formulas.at(contributor_id);
                } else if (!is_formula && data_conditions.contains(contributor_id)) {
                    found = data_conditions.at(contributor_id);
                }
            }
            if (!found) {
                formula->contributors.clear();
                formula->nrc = general_reject;
                formula->nrc_set = true;
                OZ_DM_LOG_ERROR("Condition_checks::provide_contributors_to_formulas: Formula [" + std::to_string(id) +
                                "] contains not existing contributor [" + std::to_string(contributor_id) + "].");
                break;
            }
            formula->contributors.push_back(std::move(found));
        }
    }
}

void Condition_checks::check_formulas()
{
    for (auto& [id, formula] : formulas) {
        std::vector<const Formula_contributor_interface*> path{formula.get()};
        if (formula->has_loop(path)) {
            formula->contributors.clear();
            OZ_DM_LOG_ERROR("Condition_checks::check_formulas: Loop detected in formula [" + std::to_string(id) + "].");
        }
    }
}

void Condition_checks::start_interfaces()
{
    for (auto& [id, element] : data_elements) {
        element->start_find_service();
    }
}

void Condition_checks::shutdown()
{
    for (auto& [id, element] : data_elements) {
        element->stop_find_service();
    }
}

Uds_response_code_type Condition_checks::evaluate_formula(std::uint32_t id, conversation::Conversation& conversation,
                                                          const app_interface::Context& context)
{
    const auto formula = formulas.find(id);
    if (formula == formulas.end()) {
        return general_reject;
    }
    return formula->second->evaluate(conversation, context).nrc;
}

} // namespace oz::dm::dcm::acceptance
