#include "oz/dm/foundation/configuration/configuration.h"

#include <fstream>
#include <stdexcept>

#include "oz/dm/foundation/logging.h"

namespace oz::dm::foundation::configuration {

Configuration::Configuration(std::string path) : path(std::move(path)) { parse_cfg(); }

void Configuration::parse_cfg()
{
    std::ifstream file(path);
    if (!file.is_open()) {
        const std::string text =
            "Configuration::parse_cfg: Configuration file could NOT be opened!\nExpected file: " + path;
        OZ_DM_LOG_FATAL(text);
        throw std::invalid_argument(text);
    }
    // Only the first complete value is read: text after it is not examined.
    file.exceptions(std::ios::badbit);
    file >> document;
    OZ_DM_LOG_INFO("Load configuration file: " + path);
}

// at() on a value that is not an object raises type error 304; on an object
// without the member it raises out_of_range 403, which init turns into the
// orderly stop like every other configuration error.
const nlohmann::json& Configuration::get_dcm() const { return document.at("dcm"); }
const nlohmann::json& Configuration::get_dem() const { return document.at("dem"); }
const nlohmann::json& Configuration::get_doip() const { return document.at("doip"); }
const nlohmann::json& Configuration::get_sw_cluster() const { return document.at("sw_cluster"); }

nlohmann::json& Configuration::get_common()
{
    if (!document.contains("common")) {
        if (document.is_null()) {
            document = nlohmann::json::object();
        }
        if (document.is_object()) {
            document["common"] = "";
        }
    }
    return document.at("common");
}

} // namespace oz::dm::foundation::configuration
