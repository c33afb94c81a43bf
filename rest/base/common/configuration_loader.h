#pragma once

// Reading REST instance configuration files: a JSON array with one object
// per server or client instance. Internal to librestbase (the store's
// Configure is the public entry); the tests and the fuzz target use it
// directly.
//
// Every value is checked against its field: a number that is negative, has
// a fraction or does not fit the field's width, a value of the wrong JSON
// type, a missing required key and an unknown "crypto_policy" are each a
// ConfigurationException that names the entry and the key. Unknown texts of
// "compression" (gzip and deflate) and "tcp_ip_delay" (default) fall back as
// documented, since either choice is safe.

#include <functional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "ara/rest/config/configuration.h"

namespace ara::rest::config {

class ConfigurationLoader {
public:
    // One element of the root array.
    static Configuration ReadConfiguration(const nlohmann::json& element);
    // The "bindings" of `element` into `configuration`.
    static void ReadBindings(Configuration& configuration, const nlohmann::json& element);
    // A whole file's text: `add` is called for each entry in array order;
    // an exception ends the reading (entries added before it stay).
    static void ReadText(const std::string& text, const std::function<void(const Configuration&)>& add);
    // false when `path` is empty or cannot be opened; otherwise ReadText of
    // its contents, then true.
    static bool ReadFile(const std::string& path, const std::function<void(const Configuration&)>& add);
};

void from_json(const nlohmann::json& value, CompressionMode& mode);
void from_json(const nlohmann::json& value, CryptoPolicy& policy);
void from_json(const nlohmann::json& value, TcpIpDelay& delay);

} // namespace ara::rest::config
