#pragma once

#include <string>

namespace oz::com::runtime {

inline constexpr const char* default_daemon_socket_path = "/var/run/adaptive/ara_Com/ara_com_sm";

// The daemon endpoint text of a root in daemon mode that was given none:
// "a" when NX_ARACOM_ABSTRACT_UDS is set (to anything, even ""), then "uds://",
// then NX_ARASVCBROKERD as it stands when set, else the default path.
std::string daemon_endpoint_text_from_environment();

// The endpoint text the singleton uses: the given text, or the default socket
// as "uds://" when it is empty. The environment plays no part.
std::string singleton_endpoint_text(const std::string& text);

// "auds://" or "uds://" followed by the path, or by the default path when the
// path is empty.
std::string endpoint_text_for_socket_path(const std::string& path, bool abstract_socket);

} // namespace oz::com::runtime
