#pragma once

#include "oz/com/bridge/someip/manifest/manifest.h"

#include <nlohmann/json_fwd.hpp>
#include <nx/com/optional.h>

#include <string>

// Reading a parsed JSON document into the manifest model. Every failure is an
// exception derived from std::exception; the reader's own are std::domain_error.
// Numbers that do not fit their field are refused instead of being truncated.
namespace oz::com::bridge::someip::manifest {

Manifest from_json(const nlohmann::json& document);

// T: std::string, std::uint16_t, Transport_protocol.
template <typename T>
T get_mandatory(const nlohmann::json& object, const std::string& key);

// T: std::string, bool, std::uint8_t, std::uint16_t, std::uint32_t.
template <typename T>
nx::com::optional<T> get_optional(const nlohmann::json& object, const std::string& key);

Service_instance read_service_instance(const nlohmann::json& value);
Provided_service_instance read_provided_service_instance(const nlohmann::json& value);
Required_service_instance read_required_service_instance(const nlohmann::json& value);
Method read_method(const nlohmann::json& value);
Event read_event(const nlohmann::json& value);
Eventgroup read_eventgroup(const nlohmann::json& value);
Sd_timing read_sd_timing(const nlohmann::json& value);
Provided_sd_timing read_provided_sd_timing(const nlohmann::json& instance, const std::string& key);
Sd_timing read_required_sd_timing(const nlohmann::json& instance, const std::string& key);

// Accepts "udp" and "tcp" in any letter case.
void from_json(const nlohmann::json& value, Transport_protocol& protocol);

} // namespace oz::com::bridge::someip::manifest
