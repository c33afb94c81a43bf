#pragma once

// The daemon's one JSON configuration file, parsed once during start-up.
// The object lives only while the runtime initialises: components copy what
// they need from their section and keep no reference to it.

#include <string>

#include <nlohmann/json.hpp>

namespace oz::dm::foundation::configuration {

class Configuration {
public:
    // Throws std::invalid_argument when the file cannot be opened and the
    // JSON library's parse error when it is not JSON.
    explicit Configuration(std::string path);

    void parse_cfg();

    // The sections; a top level that is not an object raises the JSON
    // library's type error, an absent section its out_of_range error.
    const nlohmann::json& get_dcm() const;
    const nlohmann::json& get_dem() const;
    const nlohmann::json& get_doip() const;
    const nlohmann::json& get_sw_cluster() const;
    // Adds "common" (as "") when absent, so a file without it still starts.
    nlohmann::json& get_common();

private:
    std::string path;
    nlohmann::json document;
};

} // namespace oz::dm::foundation::configuration
