#include "dcm/acceptance/condition_checks.h"

#include <algorithm>
#include <array>
#include <set>
#include <string_view>
#include <unordered_set>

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
    // Depth first, in the contributors' order, with the formulas under way
    // on a stack of their own rather than the thread's: a chain as long as
    // the configuration makes it never runs the stack out. The path is
    // never shortened: each contributor is descended into once.
    std::unordered_set<const Formula_contributor_interface*> on_path(path.begin(), path.end());
    struct Step {
        const Formula_config* formula;
        std::size_t next;
    };
    std::vector<Step> under_way{{this, 0}};
    while (!under_way.empty()) {
        Step& step = under_way.back();
        if (step.next == step.formula->contributors.size()) {
            under_way.pop_back();
            continue;
        }
        const auto* c = step.formula->contributors[step.next++].get();
        if (on_path.contains(c)) {
            if (path.front() == c) {
                return true;
            }
            continue;
        }
        path.push_back(c);
        on_path.insert(c);
        if (const auto* nested = dynamic_cast<const Formula_config*>(c)) {
            under_way.push_back({nested, 0});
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

namespace {

// The formulas that lie on a loop of formulas (a strongly connected part of
// more than one, or one that contains itself), found in one pass (Tarjan's,
// with a stack of its own instead of the thread's).
std::set<const Formula_config*> on_loops(const std::map<std::uint32_t, std::shared_ptr<Formula_config>>& formulas)
{
    struct Mark {
        std::size_t index;
        std::size_t low;
        bool on_stack;
    };
    std::map<const Formula_config*, Mark> marks;
    std::vector<const Formula_config*> stack;
    std::set<const Formula_config*> looping;
    std::size_t counter = 0;
    const auto nested = [](const Formula_config* formula, std::size_t at) {
        return dynamic_cast<const Formula_config*>(formula->contributors[at].get());
    };
    for (const auto& [id, root] : formulas) {
        if (marks.contains(root.get())) {
            continue;
        }
        std::vector<std::pair<const Formula_config*, std::size_t>> under_way{{root.get(), 0}};
        marks[root.get()] = {counter, counter, true};
        ++counter;
        stack.push_back(root.get());
        while (!under_way.empty()) {
            auto& [formula, next] = under_way.back();
            if (next < formula->contributors.size()) {
                const Formula_config* child = nested(formula, next++);
                if (child == nullptr) {
                    continue;
                }
                if (child == formula) {
                    looping.insert(formula);
                }
                if (const auto known = marks.find(child); known == marks.end()) {
                    marks[child] = {counter, counter, true};
                    ++counter;
                    stack.push_back(child);
                    under_way.emplace_back(child, 0);
                } else if (known->second.on_stack) {
                    marks[formula].low = std::min(marks[formula].low, known->second.index);
                }
                continue;
            }
            const Formula_config* done = formula;
            under_way.pop_back();
            const Mark mark = marks[done];
            if (!under_way.empty()) {
                Mark& parent = marks[under_way.back().first];
                parent.low = std::min(parent.low, mark.low);
            }
            if (mark.low == mark.index) {
                std::vector<const Formula_config*> part;
                do {
                    part.push_back(stack.back());
                    marks[stack.back()].on_stack = false;
                    stack.pop_back();
                } while (part.back() != done);
                if (part.size() > 1) {
                    looping.insert(part.begin(), part.end());
                }
            }
        }
    }
    return looping;
}

} // namespace

void Condition_checks::check_formulas()
{
    // Only a formula on a loop can come back to itself; the others are not
    // searched (a long chain would cost its length for each of its links).
    const std::set<const Formula_config*> looping = on_loops(formulas);
    for (auto& [id, formula] : formulas) {
        if (!looping.contains(formula.get())) {
            continue;
        }
        std::vector<const Formula_contributor_interface*> path{formula.get()};
        if (formula->has_loop(path)) {
            formula->contributors.clear();
            OZ_DM_LOG_ERROR("Condition_checks::check_formulas: Loop detected in formula [" + std::to_string(id) + "].");
        }
    }
    // Without loops now. Evaluation follows nested formulas on the worker's
    // stack: a formula nesting deeper than the bound refuses as one with an
    // unresolved contributor does. Depths are found leaves first, again on
    // a stack of their own; one emptied counts as a leaf for those above.
    std::map<const Formula_config*, std::uint32_t> ids;
    for (const auto& [id, formula] : formulas) {
        ids.emplace(formula.get(), id);
    }
    std::map<const Formula_config*, std::size_t> depth;
    for (auto& [id, top] : formulas) {
        std::vector<std::pair<Formula_config*, std::size_t>> under_way{{top.get(), 0}};
        while (!under_way.empty()) {
            auto& [formula, next] = under_way.back();
            if (depth.contains(formula)) {
                under_way.pop_back();
                continue;
            }
            if (next < formula->contributors.size()) {
                auto* nested = dynamic_cast<Formula_config*>(formula->contributors[next++].get());
                if (nested != nullptr && !depth.contains(nested)) {
                    under_way.emplace_back(nested, 0);
                }
                continue;
            }
            std::size_t own = 1;
            for (const auto& contributor : formula->contributors) {
                if (const auto* nested = dynamic_cast<const Formula_config*>(contributor.get())) {
                    own = std::max(own, depth.at(nested) + 1);
                }
            }
            if (own > max_formula_depth) {
                formula->contributors.clear();
                formula->nrc = general_reject;
                formula->nrc_set = true;
                own = 1;
                OZ_DM_LOG_ERROR("Condition_checks::check_formulas: Formula [" + std::to_string(ids.at(formula)) +
                                "] nests formulas deeper than " + std::to_string(max_formula_depth) + ".");
            }
            depth.emplace(formula, own);
            under_way.pop_back();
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
