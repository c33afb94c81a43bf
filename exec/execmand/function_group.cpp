#include "function_group.h"

#include <algorithm>

#include "application_instance.h"
#include "ara/exec/exec_error.h"
#include "em_logger.h"

namespace ara::exec {

void Function_group::add_state(std::unique_ptr<Function_group_state> state) { states.push_back(std::move(state)); }

Function_group_state* Function_group::find_state(const std::string& state_name) const
{
    for (const auto& state : states) {
        if (state->name == state_name) {
            return state.get();
        }
    }
    return nullptr;
}

Function_group_state* Function_group::get_current_state() const
{
    if (current_state == nullptr) {
        throw Execution_manager_config_error("Function_group::get_current_state() failed, fg=" + name);
    }
    return current_state;
}

void Function_group::set_current_state(const std::string& state_name)
{
    bool found = false;
    for (const auto& state : states) {
        if (state->name != state_name) {
            continue;
        }
        found = true;
        phase = Function_group_state_transition::in_progress;
        changed = true;
        current_state = state.get();
        EM_LOG(info, "Setting FG state " + name + "/" + state->name);
        for (auto* instance : state->application_instances) {
            if (instance->process_state == Process_state::terminated) {
                instance->set_process_state(Process_state::idle);
                EM_LOG(info, "Setting Process state of " + instance->process_name + " to idle");
            }
        }
    }
    if (!found) {
        throw Execution_manager_config_error("Function_group::set_current_state() failed, fg=" + name +
                                             ", requested state \"" + state_name + "\" not found");
    }
}

bool Function_group::is_in_current_state(const Application_instance* instance) const
{
    const auto& list = get_current_state()->application_instances;
    return std::find(list.begin(), list.end(), instance) != list.end();
}

bool Function_group::is_transition_complete() const
{
    bool complete = true;
    for (const auto& state : states) {
        for (const auto* instance : state->application_instances) {
            const auto wanted = is_in_current_state(instance) ? Process_state::running : Process_state::idle;
            if (instance->process_state != wanted) {
                complete = false;
            }
        }
    }
    return complete;
}

} // namespace ara::exec
