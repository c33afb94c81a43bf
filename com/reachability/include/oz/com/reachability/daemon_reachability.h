#pragma once

// Whether the communication daemon's registry can be reached, asked by a
// daemon before it creates its communication runtime: the runtime ends the
// whole process when its registry connection fails, which a user who starts
// the daemon by hand sees only as an abort.

#include <string>

namespace oz::com::reachability {

// The registry socket the runtime uses for an empty endpoint.
inline constexpr const char* default_registry_path = "/var/run/adaptive/ara_Com/ara_com_sm";

// The endpoint text for the runtime (Component_singleton) from the
// environment: "uds://" followed by NX_ARASVCBROKERD ("auds://" when
// NX_ARACOM_ABSTRACT_UDS is set, to anything), or empty, the runtime's
// default, when NX_ARASVCBROKERD is not set.
std::string registry_endpoint_from_environment();

// Empty when the registry at `endpoint` (the text handed to the runtime;
// empty for the default socket) accepts a connection, which is closed at
// once; otherwise one line that names the socket and why it cannot be
// reached. A full backlog is waited out for at most 10 s, as the runtime
// waits it out, and signals that interrupt the wait shorten it by nothing.
// Only UNIX socket endpoints are tried; any other is taken as reachable and
// left to the runtime.
std::string registry_unreachable(const std::string& endpoint);

} // namespace oz::com::reachability
