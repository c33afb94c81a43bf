#pragma once

// A function group of the machine manifest: its states, the current one,
// the phase of the change to it and whether a notification is due.

#include <memory>
#include <string>
#include <vector>

#include "ara/exec/messages.h"

namespace ara::exec {

class Application_instance;
class Function_group;

class Function_group_state {
public:
    Function_group_state(std::string name, Function_group* group) : name(std::move(name)), function_group(group) {}
    void add_application_instance(Application_instance* instance) { application_instances.push_back(instance); }

    std::string name;
    Function_group* function_group;
    std::vector<Application_instance*> application_instances;
};

class Function_group {
public:
    explicit Function_group(std::string name) : name(std::move(name)) {}

    void add_state(std::unique_ptr<Function_group_state> state);
    Function_group_state* find_state(const std::string& name) const;
    // Throws Execution_manager_config_error before the first change.
    Function_group_state* get_current_state() const;
    Function_group_state* peek_current_state() const { return current_state; }
    void set_current_state(const std::string& name);
    bool is_in_current_state(const Application_instance* instance) const;
    bool is_transition_complete() const;

    std::string name;
    Function_group_state_transition phase = Function_group_state_transition::in_progress;
    bool changed = false;
    std::vector<std::unique_ptr<Function_group_state>> states;
    Function_group_state* current_state = nullptr;
};

} // namespace ara::exec
