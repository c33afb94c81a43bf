// The machine manifest (function groups, their states, time-outs) and the
// application manifests (processes and the states they run in).

#include <glob.h>

#include <algorithm>
#include <fstream>

#include <nlohmann/json.hpp>

#include "ara/exec/exec_error.h"
#include "ara/exec/transport.h"
#include "em_logger.h"
#include "state_manager.h"

namespace ara::exec {
namespace {

// Turns JSON manifests into the manager's model: function groups with their states, time-outs, and
// application instances linked to the states they run in. read_machine_manifest collects
// everything in locals and assigns the members at its end. read_applications builds on that
// result, resolving each mode reference against the function groups and taking time-outs from the
// stored members, so the machine manifest has to be read first. Missing keys and wrong types
// surface as exceptions of the JSON library, while broken rules of the manager's own raise
// Execution_manager_config_error.
inline constexpr const char* default_manifest_dir = "/etc/adaptive/ara_EM/";

// A number of milliseconds: numbers convert the way the JSON library
// converts to int (fractions cut, true is 1); values that are not positive
// or beyond an hour are refused instead of wrapping or spinning the loop.
std::int32_t timeout_value(const nlohmann::json& object, const char* key, const std::string& file)
{
    const auto& value = object.at(key);
    const std::int64_t beyond = std::int64_t{max_manifest_timeout_ms} + 1;
    std::int64_t number = 0;
    if (value.is_boolean()) {
        // false becomes 0 and is refused by the range check, while true passes as 1 ms.
        number = value.get<bool>() ? 1 : 0;
    } else if (value.is_number_unsigned()) {
        // Clamped before the cast, because an unsigned value above the int64 maximum would turn
        // negative. 18446744073709551615 becomes `beyond` and is reported as out of range.
        number = static_cast<std::int64_t>(std::min<std::uint64_t>(value.get<std::uint64_t>(), beyond));
    } else if (value.is_number_integer()) {
        number = value.get<std::int64_t>();
    } else if (value.is_number_float()) {
        const double real = value.get<double>();
        // The range is tested first because casting a double that does not fit the integer type is
        // undefined. 1500.9 gives 1500; 0.5, NaN and huge values give 0, which the check below
        // refuses.
        number = real >= 1.0 && real < static_cast<double>(beyond) ? static_cast<std::int64_t>(real) : 0;
    } else {
        return value.get<std::int32_t>(); // the library's type error
    }
    if (number < 1 || number > max_manifest_timeout_ms) {
        throw Execution_manager_config_error(std::string("Manifest time-out ") + key + " out of range (1.." +
                                             std::to_string(max_manifest_timeout_ms) + " ms): " + value.dump() +
                                             ". filename=" + file);
    }
    return static_cast<std::int32_t>(number);
}

Timeouts timeouts_of(const nlohmann::json& object, const std::string& file)
{
    // Both keys are read (and checked) before either is used.
    const auto enter = timeout_value(object, "Enter_timeout_value", file);
    const auto exit = timeout_value(object, "Exit_timeout_value", file);
    return {enter, exit};
}

// A unit name that systemctl takes as a name and nothing else: no option,
// no path, no blank, no glob.
bool is_valid_process_name(const std::string& name)
{
    // A leading '-' would read as an option. The length check comes before front(), which must not
    // be called on an empty string.
    if (name.empty() || name.size() > 255 || name.front() == '-' || name.front() == '.') {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
            c == '.' || c == ':' || c == '@';
    });
}

// `who` only names the calling method in the error text. Malformed JSON leaves as the library's
// parse error, not as a config error.
nlohmann::json parse_file(const std::string& path, const char* who)
{
    std::ifstream in(path);
    if (!in) {
        throw Execution_manager_config_error(std::string("State_manager::") + who +
                                             "(): Failed to open file. filename=" + path);
    }
    return nlohmann::json::parse(in);
}

std::vector<std::string> find_application_manifests()
{
    const auto pattern = construct_full_filename(default_manifest_dir, "state-manager/*.json", "MANIFEST_DIR");
    EM_LOG(debug, "Application manifest file pattern: " + pattern);
    glob_t found{};
    // GLOB_ERR makes an unreadable directory a failure instead of a silently shorter list. Without
    // GLOB_NOSORT the paths come back sorted, so the manifests are read in a repeatable order.
    const int result = ::glob(pattern.c_str(), GLOB_ERR | GLOB_MARK, nullptr, &found);
    std::vector<std::string> files;
    // No match is a valid set-up: the empty list leads read_applications to an empty set of
    // instances.
    if (result == GLOB_NOMATCH) {
        EM_LOG(debug, "Warning: no application manifests found.");
    } else if (result != 0) {
        ::globfree(&found);
        throw Execution_manager_config_error("glob() failed with return_value " + std::to_string(result));
    } else {
        // The paths are copied into strings because globfree() releases the array they come from.
        for (std::size_t i = 0; i < found.gl_pathc; ++i) {
            files.emplace_back(found.gl_pathv[i]);
        }
    }
    EM_LOG(debug, "Found " + std::to_string(files.size()) + " application manifest files.");
    ::globfree(&found);
    return files;
}

} // namespace

void State_manager::read_machine_manifest(const std::string& path)
{
    const auto document = parse_file(path, "read_machine_manifest");
    // at() throws when a key is missing. The id that follows is read and dropped, only to insist
    // that it exists and is a string.
    const auto& manifest = document.at("Machine_manifest");
    (void)manifest.at("Machine_manifest_id").get<std::string>();
    const auto& enter_exit = manifest.at("Enter_exit_timeout");
    const auto& groups = manifest.at("Mode_declaration_group");
    const auto& per_state = manifest.at("Per_state_timeouts");
    const auto& mapping_sets = manifest.at("Process_to_machine_mapping_set");

    std::vector<Timeouts> machine;
    // get_ref insists on an array. Iterating the JSON value directly would accept an object or a
    // single number as well.
    for (const auto& element : enter_exit.get_ref<const nlohmann::json::array_t&>()) {
        machine.push_back(timeouts_of(element, path));
    }
    // Only the first entry gives the machine-wide time-outs, though the loop has checked them all;
    // an empty array throws here.
    const auto first = machine.at(0);

    Function_groups built;
    bool has_machine_state = false;
    for (const auto& group_object : groups.get_ref<const nlohmann::json::array_t&>()) {
        auto group = std::make_unique<Function_group>(group_object.at("Function_group_name").get<std::string>());
        for (const auto& mode : group_object.at("Mode_declarations").get_ref<const nlohmann::json::array_t&>()) {
            // The state keeps a plain pointer to its group. The group lives on the heap, so that
            // address stays good when the unique_ptr moves into `built` and later into
            // function_groups.
            group->add_state(std::make_unique<Function_group_state>(mode.at("Mode").get<std::string>(), group.get()));
        }
        // MachineState begins in Startup and keeps `changed` as set_current_state leaves it; the
        // other groups begin in Off with the flag cleared.
        if (group->name == "MachineState") {
            has_machine_state = true;
            group->set_current_state("Startup");
        } else {
            group->set_current_state("Off");
            group->changed = false;
        }
        built.push_back(std::move(group));
    }
    if (!has_machine_state) {
        throw Execution_manager_config_error(
            "State_manager::read_machine_manifest(): Function Group entry 'MachineState' not found. filename=" + path);
    }

    std::vector<std::tuple<std::string, std::int32_t, std::int32_t>> states;
    for (const auto& object : per_state.get_ref<const nlohmann::json::array_t&>()) {
        const auto name = object.at("State").at("Mode").get<std::string>();
        const auto timeouts = timeouts_of(object.at("Timeout"), path);
        states.emplace_back(name, timeouts.enter_ms, timeouts.exit_ms);
    }
    std::vector<std::vector<std::tuple<std::string, std::int32_t, std::int32_t>>> sets;
    for (const auto& set : mapping_sets.get_ref<const nlohmann::json::array_t&>()) {
        std::vector<std::tuple<std::string, std::int32_t, std::int32_t>> mappings;
        for (const auto& mapping : set.at("Process_to_machine_mappings").get_ref<const nlohmann::json::array_t&>()) {
            const auto name = mapping.at("Process_ref").get<std::string>();
            const auto timeouts = timeouts_of(mapping.at("Process_timeout"), path);
            mappings.emplace_back(name, timeouts.enter_ms, timeouts.exit_ms);
        }
        (void)mappings.at(0);
        // An empty set has already thrown on at(0), which matters because front() is taken from
        // each stored set, below and in read_applications.
        sets.push_back(std::move(mappings));
    }

    // From here on the members change; a manifest refused by any check above has left them as they
    // were.
    enter_timeout_ms = first.enter_ms;
    exit_timeout_ms = first.exit_ms;
    function_groups = std::move(built);
    per_state_timeouts.insert(per_state_timeouts.end(), states.begin(), states.end());
    for (auto& set : sets) {
        // These names refer into the set itself, so the instance is updated before the set is
        // moved away. Only the first mapping of a set supplies time-outs.
        const auto& [name, enter, exit] = set.front();
        // Finds something only when applications are already loaded; for those loaded later,
        // read_applications applies the same sets.
        if (auto* instance = find_application_instance(name)) {
            instance->enter_timeout_ms = enter;
            instance->exit_timeout_ms = exit;
        }
        process_to_machine_mapping_sets.push_back(std::move(set));
    }
}

void State_manager::read_applications()
{
    Application_instances created;
    for (const auto& file : find_application_manifests()) {
        const auto document = parse_file(file, "read_applications");
        const auto& manifest = document.at("Application_manifest");
        const auto manifest_id = manifest.at("Application_manifest_id").get<std::string>();
        for (const auto& process : manifest.at("Process").get_ref<const nlohmann::json::array_t&>()) {
            const auto name = process.at("Process_name").get<std::string>();
            // Checked before the name is used to build the executable path and the instance.
            if (!is_valid_process_name(name)) {
                throw Execution_manager_config_error("State_manager::read_applications(): invalid process name: '" +
                                                     name + "'. filename=" + file);
            }
            // `created` spans all files, so the same name in two manifests is refused just as it
            // is within one.
            if (std::any_of(created.begin(), created.end(),
                            [&](const auto& instance) { return instance->process_name == name; })) {
                throw Execution_manager_config_error("State_manager::read_applications(): Duplicate process ID: " +
                                                     name);
            }
            auto instance = std::make_unique<Application_instance>(make_executable_path(manifest_id, name), name);
            // The machine-wide time-outs unless a mapping names the process:
            // warnings and wake-ups then follow the same values.
            instance->enter_timeout_ms = enter_timeout_ms;
            instance->exit_timeout_ms = exit_timeout_ms;
            // There is no break, so the last matching set wins, as in read_machine_manifest. With
            // "nav" at 1000/2000 and later "nav" at 3000/4000, the instance gets 3000/4000.
            for (const auto& set : process_to_machine_mapping_sets) {
                const auto& [ref, enter, exit] = set.front();
                if (ref == name) {
                    instance->enter_timeout_ms = enter;
                    instance->exit_timeout_ms = exit;
                }
            }
            for (const auto& config :
                 process.at("Mode_dependent_startup_configs").get_ref<const nlohmann::json::array_t&>()) {
                for (const auto& reference :
                     config.at("Mode_in_machine_instance_refs").get_ref<const nlohmann::json::array_t&>()) {
                    const auto group = reference.at("Function_group").get<std::string>();
                    const auto mode = reference.at("Mode").get<std::string>();
                    auto* state = find_function_group_state(group, mode);
                    // An unknown reference costs only this link: the instance is still created and
                    // its other references are still resolved.
                    if (state == nullptr) {
                        EM_LOG(debug,
                               "Error: application instance '" + name + " refers to unknown Function Group State " +
                                   group + "/" + mode + ".");
                        continue;
                    }
                    // The link is made in both directions with plain pointers; neither side owns
                    // the other. Moving the unique_ptr into `created` does not move the instance,
                    // so the state's pointer holds.
                    instance->add_function_group_state(state);
                    state->add_application_instance(instance.get());
                }
            }
            created.push_back(std::move(instance));
        }
    }
    application_instances = std::move(created);
}

} // namespace ara::exec
