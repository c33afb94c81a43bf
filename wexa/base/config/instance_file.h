#pragma once

// The web-service instance file: the REST instance file (a JSON array, one
// object per instance, read by librestbase's reader) whose objects may also
// carry "service_registries", "wexa_versions", "cors", "cors_allowed_origins",
// "include_timestamp", "default_sorting_criterion", "tls_manifest" and
// "tls_library". A value of
// another JSON type than its key takes is a ConfigurationException naming
// the instance and the key. Internal; the tests and the fuzz target use it.

#include <functional>
#include <string>

#include "wexa/config/configuration.h"

namespace wexa::config {

using AddConfiguration = std::function<void(const Configuration&)>;

// `add` is called for each entry in array order; an exception ends the
// reading (entries added before it stay).
void ReadInstanceText(const std::string& text, const AddConfiguration& add);
// false when `path` is empty or cannot be opened; otherwise
// ReadInstanceText of its contents, then true.
bool ReadInstanceFile(const std::string& path, const AddConfiguration& add);

} // namespace wexa::config
