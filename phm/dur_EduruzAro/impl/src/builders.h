#pragma once

// Building the supervision model and the rules from application manifests,
// and the directory walk that finds the manifests.

#include <dirent.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "actions.h"
#include "application.h"
#include "mode_arbitration.h"

namespace ara::phm {

class Directory_reader_interface {
public:
    virtual ~Directory_reader_interface() = default;
    // The next regular file's bare name; empty when there is none left.
    virtual std::string read_next_file_name() = 0;
    virtual const std::string& get_directory_path() const = 0;
};

class Directory_reader final : public Directory_reader_interface {
public:
    explicit Directory_reader(std::string path);
    ~Directory_reader() override;
    Directory_reader(const Directory_reader&) = delete;
    Directory_reader& operator=(const Directory_reader&) = delete;

    std::string read_next_file_name() override;
    const std::string& get_directory_path() const override { return m_path; }

private:
    std::string m_path;
    DIR* m_directory = nullptr;
    bool m_valid = true;
};

// Arrays and objects nested in more than this many others are refused when
// a document is read (read_json_file, parse_json_text).
inline constexpr int max_json_depth = 256;
// Logical expressions of a rule nested in more than this many levels (the
// root and each operand under it one level) are refused by create_rules.
inline constexpr std::size_t max_rule_depth = 64;

// Reads a whole file as one JSON document; std::runtime_error when it
// cannot be opened or parsed, or is nested deeper than max_json_depth.
nlohmann::json read_json_file(const std::string& path);
// The same for a text: the JSON library's parse error, or std::runtime_error
// past max_json_depth.
nlohmann::json parse_json_text(std::string_view text);

namespace builder {

std::unique_ptr<health_monitoring::Application> build_application(const nlohmann::json& manifest,
                                                                  health_monitoring::Find_application find_application);
std::unique_ptr<supervision::Supervision_entity> build_supervision_entity(const nlohmann::json& entity,
                                                                          health_monitoring::Checkpoint_map& checkpoints);
std::shared_ptr<supervision::Checkpoint> get_or_create_checkpoint(std::uint16_t id,
                                                                  health_monitoring::Checkpoint_map& checkpoints);

std::vector<std::unique_ptr<mode_arbitration::Rule>> create_rules(
    const nlohmann::json& manifest, const std::shared_ptr<health_monitoring::Application>& application,
    Action_control_interface& control, std::uint8_t initial_previous_result);
std::unique_ptr<mode_arbitration::Logical_expression> create_logical_expression_tree(
    const nlohmann::json& rule, const std::shared_ptr<health_monitoring::Application>& application);
std::unique_ptr<action::Action_list> create_action_list(Action_control_interface& control,
                                                        const std::string& instance_id, const nlohmann::json& rule,
                                                        bool true_list);
std::unique_ptr<action::Action_item> create_action_item(Action_control_interface& control,
                                                        const std::string& instance_id, const nlohmann::json& action);

} // namespace builder
} // namespace ara::phm
