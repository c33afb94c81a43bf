#pragma once

#include "oz/com/bridge/someip/manifest/config_setting.h"
#include "oz/com/bridge/someip/manifest/records.h"

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <vector>

namespace oz::com::bridge::someip::manifest {

// Applies the settings to the manifest's JSON form as JSON patches, after
// expanding "*" segments against the document as it was on entry. Returns false
// after reporting a path with an unknown member name; lets the JSON and string
// libraries' exceptions pass.
bool apply_json_settings(nlohmann::json& document, const std::vector<Config_setting>& settings,
                         const Message_handler& on_error);

// Copy of the value at a "/a/0/b" path; throws when the path leads nowhere.
nlohmann::json get_json_value(const nlohmann::json& document, const std::string& path);

} // namespace oz::com::bridge::someip::manifest
