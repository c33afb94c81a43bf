#pragma once

// The three requests a service registry is sent, each on a client the
// caller owns and each waited for to its end (the client's connection
// time-out bounds a registry that stays silent):
//
//   register    PUT    <registry>/<name>  the payload  201 + "Location" whose
//                                                      last segment is the id
//                                                      the registry assigned
//   ping        HEAD   <registry>/<name>               404: forgotten
//   deregister  DELETE <registry>/<id>                 200
//
// The path a registry Uri carries is replaced, not extended.

#include <cstdint>
#include <optional>
#include <string>

#include "ara/rest/allocator.h"
#include "ara/rest/ogm/object.h"
#include "ara/rest/uri.h"
#include "ara/rest/uuid.h"

namespace ara::log {
class Logger;
}
namespace ara::rest {
class Client;
}

namespace wexa::detail {

ara::rest::Uri RegistryTarget(const ara::rest::Uri& registry, const std::string& path);

// The id the registry assigned, or nothing when it did not accept (each
// refusal is logged as a warning: another status, no "Location", a
// "Location" without a usable id, a failed request).
std::optional<ara::rest::Uuid> RegisterAt(ara::rest::Client& client, const ara::rest::Uri& registry,
                                          const std::string& name, ara::rest::Pointer<ara::rest::ogm::Object> payload,
                                          ara::log::Logger& logger);

// The status the registry answered; a failed request throws.
std::uint16_t PingAt(ara::rest::Client& client, const ara::rest::Uri& registry, const std::string& name);

// True for 200; another status is logged. A failed request throws.
bool DeregisterAt(ara::rest::Client& client, const ara::rest::Uri& registry, const ara::rest::Uuid& id,
                  const std::string& name, ara::log::Logger& logger);

} // namespace wexa::detail
