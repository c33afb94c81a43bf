#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace configuration_helper::detail {

// Reads a configuration file as one JSON value. A missing file is a warning
// and gives nothing; content that is not valid JSON raises
// std::runtime_error before anything of it is used.
std::optional<nlohmann::json> read_configuration_file(const std::string& path);

} // namespace configuration_helper::detail
