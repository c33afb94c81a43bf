#pragma once

#include "oz/com/bridge/someip/manifest/manifest.h"

#include <nlohmann/json_fwd.hpp>

// Writing the manifest model back to its JSON form: mandatory members always,
// optional members only when set, so that reading the result gives an equal
// manifest. Each overload replaces its JSON argument.
namespace oz::com::bridge::someip::manifest {

void to_json(nlohmann::json& out, const Manifest& manifest);
void to_json(nlohmann::json& out, const Provided_service_instance& instance);
void to_json(nlohmann::json& out, const Required_service_instance& instance);
void to_json(nlohmann::json& out, const Service_instance& instance);
void to_json(nlohmann::json& out, const Method& method);
void to_json(nlohmann::json& out, const Event& event);
void to_json(nlohmann::json& out, const Eventgroup& eventgroup);
void to_json(nlohmann::json& out, const Sd_timing& timing);
void to_json(nlohmann::json& out, const Transport_protocol& protocol);

// Erases the null members of an object or the null elements of an array; does
// not descend into nested values.
void remove_null_values(nlohmann::json& value);

} // namespace oz::com::bridge::someip::manifest
