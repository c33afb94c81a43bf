#pragma once

// The web-service media types the REST stack's JSON serializer accepts: one
// vendor type per configured web-service version. Servers and clients of
// one process share the serializer, so they share this one registration.

#include <string>

#include "wexa/config/configuration.h"

namespace wexa::config {

// "application/vnd.wexa.v<version>+json".
std::string VendorMediaType(const std::string& version);

// Makes "application/json" the default type and the JSON serializer accept
// the vendor type of each version. Each type is looked for and added in one
// step under one mutex of the process, so that servers starting and clients
// fetching at once, on any threads, add each type once.
void AcceptVendorMediaTypes(const Configuration::WexaVersions& versions);

} // namespace wexa::config
